// The screen in memory: cells, the cursor rules without scrolling, and the plain text.
#include "platform/memory_screen.h"

#include <gtest/gtest.h>

#include "core/failure.h"

namespace kolpar {
namespace {

// Without arguments the cursor starts at row 25, column 1, and nothing has been written, so the
// plain text has no rows at all.
TEST(MemoryScreen, StartsBlankWithTheCursorWhereItIsGiven) {
  MemoryScreen screen;
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.row_text(1), std::string(80, ' '));
  EXPECT_EQ(screen.plain_text(), "");
  EXPECT_EQ(screen.bell_count(), 0);

  MemoryScreen placed(7, 33);
  EXPECT_EQ(placed.cursor_row(), 7);
  EXPECT_EQ(placed.cursor_column(), 33);
}

TEST(MemoryScreen, CursorFollowsTheRulesAndTheScreenNeverScrolls) {
  struct Case {
    const char* what;
    int row, column;
    std::string text;
    bool line_end;
    int expected_row, expected_column;
  };
  // For "AB" at 10, 79 there is room for one byte before the last column: A goes in at once, B
  // fills column 80 and ends the line, which gives 11, 1. From 25, 79 the same steps end at 25, 1,
  // because line_end does not go below the last row.
  const Case cases[] = {
      {"text moves along the row", 24, 1, "SRV>", false, 24, 5},
      {"a byte in column 80 goes to the next row", 10, 79, "AB", false, 11, 1},
      {"the next byte lands on the next row", 10, 80, "AB", false, 11, 2},
      {"column 80 of row 25 stays on row 25", 25, 79, "AB", false, 25, 1},
      {"a line end goes to the next row", 24, 40, "", true, 25, 1},
      {"a line end on row 25 stays on row 25", 25, 40, "", true, 25, 1},
      {"places outside are taken to the edge", 0, 0, "", false, 1, 1},
      {"and from beyond", 30, 90, "", false, 25, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh screen keeps the cursor of one row from reaching the next.
    MemoryScreen screen;
    screen.move_cursor(c.row, c.column);
    screen.write_text(c.text);
    if (c.line_end) screen.line_end();
    EXPECT_EQ(screen.cursor_row(), c.expected_row);
    EXPECT_EQ(screen.cursor_column(), c.expected_column);
  }
}

TEST(MemoryScreen, BytesGoIntoCellsAsTheyAreAndRowTwentyFiveIsOverwritten) {
  MemoryScreen screen;
  screen.move_cursor(10, 79);
  // B fills column 80, so the carriage return and the bell byte land in columns 1 and 2 of row 11.
  // The bell byte is stored and does not ring; the count rises through bell() alone.
  screen.write_text(std::string("AB\r\x07", 4));
  EXPECT_EQ(screen.cell(10, 79), 'A');
  EXPECT_EQ(screen.cell(10, 80), 'B');
  EXPECT_EQ(screen.cell(11, 1), '\r');
  EXPECT_EQ(screen.cell(11, 2), '\x07');
  EXPECT_EQ(screen.bell_count(), 0);

  screen.move_cursor(25, 78);
  screen.write_text("XYZW");  // Z in column 80, W back in column 1 of row 25
  EXPECT_EQ(screen.row_text(25), "W" + std::string(76, ' ') + "XYZ");

  screen.bell();
  screen.bell();
  EXPECT_EQ(screen.bell_count(), 2);

  // Stays 0 when nothing is thrown, so a call that wrongly succeeds fails the check below.
  int code = 0;
  try {
    screen.cell(26, 1);
  } catch (const Failure& failure) {
    code = failure.code();
  }
  EXPECT_EQ(code, 5);
}

TEST(MemoryScreen, PlainTextRunsFromTheFirstToTheLastWrittenRow) {
  MemoryScreen screen;
  screen.move_cursor(3, 5);
  screen.write_text("ab   ");
  screen.move_cursor(4, 1);
  screen.write_text("     ");  // blanks alone leave a row empty
  screen.move_cursor(5, 1);
  screen.write_text(" cd");
  screen.move_cursor(7, 1);
  screen.write_text("    ");
  // Row 3 keeps its four leading blanks and loses the trailing ones, row 4 becomes an empty line,
  // and row 7 holds blanks alone, so the text ends with row 5.
  EXPECT_EQ(screen.plain_text(), "    ab\n\n cd\n");

  MemoryScreen full;
  full.move_cursor(24, 1);
  full.write_text(std::string(80, 'x'));
  // The 80th byte moves the cursor to row 25, but that row stays blank and adds no line.
  EXPECT_EQ(full.plain_text(), std::string(80, 'x') + "\n");
}

}  // namespace
}  // namespace kolpar
