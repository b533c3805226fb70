// The console over a pipe (as a terminal and not) and the cursor question over a pseudo
// terminal.
#include "platform/console_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kolpar {
namespace {

// A pipe whose read end gives what was written so far without waiting.
class Pipe {
 public:
  // The two ends are stored apart so that a test can hand out `write_end` as the screen's output.
  // Only the read end is made non-blocking. The few bytes written in these tests fit into the
  // pipe's own buffer, so writing does not wait for a reader either.
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_end = ends[0];
    write_end = ends[1];
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    ::close(read_end);
    ::close(write_end);
  }
  std::string take() {
    std::string bytes;
    char buffer[512];
    ssize_t got;
    // With the write end still open, an empty pipe makes `read` return -1, and that ends the loop.
    // Each call drains the pipe, so the next one gives only what was written since.
    while ((got = ::read(read_end, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  int read_end = -1;
  int write_end = -1;
};

TEST(ConsoleScreen, NotATerminalWritesThePlainTextOnceAtTheEnd) {
  // Declared before the screens, so that it is destroyed after them: their destructors may still
  // write to the descriptor.
  Pipe out;
  {
    ConsoleScreen screen(out.write_end, std::nullopt);
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_column(), 1);
    screen.move_cursor(24, 1);
    screen.write_text("SRV>:start");
    screen.bell();
    // The line end takes the cursor from row 24 to row 25, so the second text stands on the last
    // row and nothing scrolls. The expected output begins with row 24's text because the blank
    // rows above it are left out.
    screen.line_end();
    screen.write_text("Cant find PARMS.BB");
    EXPECT_EQ(out.take(), "");  // nothing while the run goes, no bell
    EXPECT_EQ(screen.memory().bell_count(), 1);
    screen.finish();
    screen.finish();
    EXPECT_EQ(out.take(), "SRV>:start\nCant find PARMS.BB\n");
  }
  EXPECT_EQ(out.take(), "");  // the destructor does not write it again

  { ConsoleScreen blank(out.write_end, std::nullopt); }
  EXPECT_EQ(out.take(), "");  // a blank screen writes nothing, also when ended by the destructor
}

TEST(ConsoleScreen, TerminalGetsEveryOperationAsItHappens) {
  Pipe out;
  // With top row 1 and no scroll, screen rows and terminal rows have the same numbers, so the
  // expected sequences can be read as screen positions.
  ConsoleScreen screen(out.write_end, ScreenFrame{1, 0, CursorPosition{3, 5}});
  EXPECT_EQ(screen.cursor_row(), 3);
  EXPECT_EQ(screen.cursor_column(), 5);
  struct Step {
    const char* what;
    void (*run)(ConsoleScreen&);
    std::string bytes;
  };
  // The steps share one screen and build on each other's cursor: the text leaves it on row 24, the
  // first line end takes it to row 25, and the second, already there, sends only a carriage
  // return. Taking one step out changes what the later ones must send.
  const Step steps[] = {
      {"cursor move", [](ConsoleScreen& s) { s.move_cursor(24, 70); }, "\x1b[24;70H"},
      {"text", [](ConsoleScreen& s) { s.write_text("12 S"); }, "12 S"},
      {"line end below row 25", [](ConsoleScreen& s) { s.line_end(); }, "\r\n"},
      {"line end on row 25", [](ConsoleScreen& s) { s.line_end(); }, "\r"},
      {"bell", [](ConsoleScreen& s) { s.bell(); }, "\a"},
      {"text through column 80",
       [](ConsoleScreen& s) {
         // A and B fill columns 79 and 80, and C goes to row 25, column 1. An explicit move is
         // expected before C, because terminals differ in where the cursor stands after a
         // character in the last column.
         s.move_cursor(24, 79);
         s.write_text("ABC");
       },
       "\x1b[24;79HAB\x1b[25;1HC"},
      {"last cell of row 25",
       [](ConsoleScreen& s) {
         // Filling the last cell must not scroll: the cursor goes to column 1 of row 25 itself,
         // and the terminal is told so.
         s.move_cursor(25, 80);
         s.write_text("Z");
       },
       "\x1b[25;80HZ\x1b[25;1H"},
      {"a place outside is sent as taken", [](ConsoleScreen& s) { s.move_cursor(40, 0); },
       "\x1b[25;1H"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run(screen);
    EXPECT_EQ(out.take(), step.bytes);
  }
  // Index 69 is column 70: "12 S" in columns 70 to 73, five blanks, then AB in columns 79 and 80.
  // Row 24 still holding it shows that the line end on row 25 scrolled nothing.
  EXPECT_EQ(screen.memory().row_text(24).substr(69), "12 S     AB");
  screen.finish();
  // The terminal already shows the screen: only its cursor goes below the last row written.
  EXPECT_EQ(out.take(), "\x1b[25;1H\r\n");
  screen.finish();
  EXPECT_EQ(out.take(), "");
}

// The frame's rows in the terminal, for the sizes and starting places that a sysop meets.
TEST(ScreenFrame, PutsRow24OnTheCursorsRowAndRow25BelowIt) {
  struct Case {
    const char* what;
    TerminalSize size;
    std::optional<CursorPosition> cursor;
    bool framed;
    // `row` and `column` are the start place on the screen, not on the terminal. For cases without
    // a frame the four numbers are not compared.
    int top_row, scroll, row, column;
  };
  // With the cursor on row 32, column 1, screen row 24 lies there, so the top row is 32 - 24 + 1 =
  // 9. Past column 1, row 24 goes one lower, the top row is 10 and the start is row 23. On row 39
  // of 40 past column 1, row 25 would fall on row 41: one line of scroll brings the top row from
  // 17 to 16. A reported column or row beyond the limits is cut to column 80 or the last row.
  const Case cases[] = {
      {"40 rows, cursor on row 32", {40, 120}, CursorPosition{32, 1}, true, 9, 0, 24, 1},
      {"40 rows, cursor on row 32 past column 1",
       {40, 120},
       CursorPosition{32, 7},
       true,
       10,
       0,
       23,
       7},
      {"40 rows, cursor on row 39", {40, 120}, CursorPosition{39, 1}, true, 16, 0, 24, 1},
      {"40 rows, cursor on row 39 past column 1",
       {40, 120},
       CursorPosition{39, 2},
       true,
       16,
       1,
       23,
       2},
      {"40 rows, cursor on the last row", {40, 120}, CursorPosition{40, 1}, true, 16, 1, 24, 1},
      {"40 rows, cursor on the last row past column 1",
       {40, 120},
       CursorPosition{40, 9},
       true,
       16,
       2,
       23,
       9},
      {"40 rows, cursor on row 1", {40, 120}, CursorPosition{1, 1}, true, -22, 0, 24, 1},
      {"40 rows, no answer", {40, 120}, std::nullopt, true, 16, 1, 24, 1},
      {"80 x 25, cursor on the last row", {25, 80}, CursorPosition{25, 1}, true, 1, 1, 24, 1},
      {"80 x 25, cursor on row 4", {25, 80}, CursorPosition{4, 1}, true, -19, 0, 24, 1},
      {"80 x 25, cursor on row 3 past column 1",
       {25, 80},
       CursorPosition{3, 5},
       true,
       -19,
       0,
       23,
       5},
      {"80 x 25, no answer", {25, 80}, std::nullopt, true, 1, 1, 24, 1},
      {"a column beyond 80", {40, 132}, CursorPosition{10, 100}, true, -12, 0, 23, 80},
      {"a report below the last row", {40, 120}, CursorPosition{55, 1}, true, 16, 1, 24, 1},
      {"79 columns", {25, 79}, CursorPosition{25, 1}, false, 0, 0, 0, 0},
      {"24 rows", {24, 132}, CursorPosition{24, 1}, false, 0, 0, 0, 0},
      {"40 x 10", {10, 40}, CursorPosition{5, 1}, false, 0, 0, 0, 0},
      {"a size that could not be read", {0, 0}, std::nullopt, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ScreenFrame> frame = screen_frame(c.size, c.cursor);
    ASSERT_EQ(frame.has_value(), c.framed);
    if (!frame) continue;
    EXPECT_EQ(frame->top_row, c.top_row);
    EXPECT_EQ(frame->scroll, c.scroll);
    EXPECT_EQ(frame->start.row, c.row);
    EXPECT_EQ(frame->start.column, c.column);
  }
}

// What a terminal is sent for a run in a frame: every row shifted, the scroll before the first
// byte, rows above the terminal kept in memory only, and the cursor below the last row written
// at the end.
TEST(ConsoleScreen, AFrameShiftsEveryRowItSends) {
  struct Case {
    const char* what;
    ScreenFrame frame;
    void (*run)(ConsoleScreen&);
    std::string bytes;  // while the run goes
    std::string end;    // sent by finish
  };
  // A screen row r is expected on terminal row top_row + r - 1, so with top row 9 screen row 24 is
  // terminal row 32 and row 25 is row 33.
  const Case cases[] = {
      {"an error report below the status line (40 rows, cursor on row 32)",
       {9, 0, {24, 1}},
       [](ConsoleScreen& s) {
         s.move_cursor(24, 1);
         s.write_text("SRV>");
         s.line_end();
         s.write_text("ERR");
         s.line_end();
         s.move_cursor(24, 79);
         s.write_text("ABC");
         s.move_cursor(25, 1);
       },
       "\x1b[32;1HSRV>\r\nERR\r\x1b[32;79HAB\x1b[33;1HC\x1b[33;1H",
       "\x1b[33;1H\r\n"},
      {"only the status line",
       {9, 0, {24, 1}},
       [](ConsoleScreen& s) {
         // Moving to row 25 afterwards writes no text there, so `finish` goes back to row 24
         // (terminal row 32) and its line end leaves the cursor on row 33.
         s.move_cursor(24, 1);
         s.write_text("SRV>");
         s.move_cursor(25, 1);
       },
       "\x1b[32;1HSRV>\x1b[33;1H",
       "\x1b[32;1H\r\n"},
      {"a scroll of two lines before the bell; text without a move goes to the start",
       {16, 2, {23, 9}},
       [](ConsoleScreen& s) {
         // The bell is the first thing sent, so the scroll goes ahead of it: a move to terminal
         // row 16 + 25 - 1 = 40 and two line ends. The bell does not place the cursor, so X still
         // needs a move to the start, row 16 + 23 - 1 = 38, column 9.
         s.bell();
         s.write_text("X");
         s.move_cursor(24, 1);
         s.write_text("S");
       },
       "\x1b[40;1H\r\n\r\n\a\x1b[38;9HX\x1b[39;1HS",
       "\x1b[39;1H\r\n"},
      {"rows above the terminal (80 x 25, cursor on row 4)",
       {-19, 0, {24, 1}},
       [](ConsoleScreen& s) {
         s.move_cursor(1, 1);
         s.write_text("hidden");
         // With top row -19, screen row 21 is the terminal's first row. The a and b fill the end
         // of hidden row 20 and are not sent; c wraps to row 21 and appears at 1;1.
         s.move_cursor(20, 79);  // terminal row 0
         s.write_text("abc");
         s.line_end();
         // Row 5 is hidden, and so is row 6 that the line end leads to: neither step may send a
         // byte.
         s.move_cursor(5, 1);
         s.line_end();
       },
       "\x1b[1;1Hc\r\n",
       "\x1b[1;1H\r\n"},
      {"nothing drawn: no scroll and no move", {16, 1, {24, 1}}, [](ConsoleScreen&) {}, "", ""},
      {"moves only: the cursor goes back to its start",
       {16, 1, {24, 1}},
       [](ConsoleScreen& s) { s.move_cursor(24, 10); },
       "\x1b[40;1H\r\n\x1b[39;10H",
       "\x1b[39;1H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe out;
    ConsoleScreen screen(out.write_end, c.frame);
    EXPECT_EQ(screen.cursor_row(), c.frame.start.row);
    EXPECT_EQ(screen.cursor_column(), c.frame.start.column);
    c.run(screen);
    EXPECT_EQ(out.take(), c.bytes);
    // Without any text written there is no line end to send: after moves alone `finish` only puts
    // the cursor back on its start place, and when nothing was sent at all it stays silent.
    screen.finish();
    EXPECT_EQ(out.take(), c.end);
  }
}

// The screen in memory holds every row, also those the terminal does not show.
TEST(ConsoleScreen, RowsAboveTheTerminalAreKeptInMemory) {
  Pipe out;
  ConsoleScreen screen(out.write_end, ScreenFrame{-19, 0, CursorPosition{24, 1}});
  screen.move_cursor(1, 1);
  screen.write_text("hidden");
  // Screen rows 19 and 20 are terminal rows -1 and 0, so this text wraps from one hidden row to
  // another. The cursor must still end behind the c, at row 20, column 2.
  screen.move_cursor(19, 79);
  screen.write_text("abc");
  EXPECT_EQ(screen.memory().row_text(1).substr(0, 7), "hidden ");
  EXPECT_EQ(screen.memory().row_text(19).substr(78), "ab");
  EXPECT_EQ(screen.memory().row_text(20).substr(0, 2), "c ");
  EXPECT_EQ(screen.cursor_row(), 20);
  EXPECT_EQ(screen.cursor_column(), 2);
}

// A pseudo terminal: the program's side (`program`) and the terminal's side (`terminal`).
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // The terminal side has to be granted and unlocked before the program side can be opened by
    // its name. O_NOCTTY keeps either side from becoming the test process's controlling terminal.
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    EXPECT_EQ(::grantpt(terminal), 0);
    EXPECT_EQ(::unlockpt(terminal), 0);
    program = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    EXPECT_GE(program, 0);
  }
  ~PseudoTerminal() {
    ::close(program);
    ::close(terminal);
  }
  // Reads what the program sent, waiting at most a second for the first bytes.
  std::string sent() {
    pollfd wait{terminal, POLLIN, 0};
    // A plain `read` would block for good if no question came; after the timeout the empty text
    // makes the comparison in the test fail instead.
    if (::poll(&wait, 1, 1000) <= 0) return "";
    char buffer[64];
    ssize_t got = ::read(terminal, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }
  int terminal = -1;
  int program = -1;
};

TEST(AskCursorPosition, ReadsTheReportAndPutsTheModeBack) {
  struct Case {
    const char* what;
    std::string answer;
    bool answered;
    int row, column;
    bool signal_first = false;
  };
  const Case cases[] = {
      {"plain report", "\x1b[7;33R", true, 7, 33},
      {"typed bytes before it", "ab\x1b[12;1R", true, 12, 1},
      {"the terminal's own place beyond the screen", "\x1b[40;132R", true, 40, 132},
      {"garbage", "\x1b[7;R", false, 0, 0},
      {"silence", "", false, 0, 0},
      // A signal (a resize, a timer) that breaks into the wait is no end of it.
      {"a signal while it waits", "\x1b[9;2R", true, 9, 2, true},
  };
  // Caught without SA_RESTART, so that the wait is broken into.
  struct sigaction caught {};
  // The handler does nothing, but it has to be there: the default action of SIGUSR1 ends the
  // process.
  caught.sa_handler = [](int) {};
  struct sigaction before_handler {};
  ASSERT_EQ(::sigaction(SIGUSR1, &caught, &before_handler), 0);
  // Taken here, on the thread that will wait for the report. Inside the answering thread
  // `pthread_self` would name that thread, and the signal would miss the wait.
  const pthread_t asking = ::pthread_self();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PseudoTerminal pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.program, &before), 0);
    std::string question;
    // `ask_cursor_position` blocks this thread, so the terminal's part is played by another. It
    // answers only after it has read the question, as a real terminal does.
    std::thread terminal([&] {
      question = pty.sent();
      if (c.signal_first) {
        // The first pause lets the asking thread get back into its wait, the second lets the
        // signal take effect before the answer arrives. Together they take about 40 of the 200
        // milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(asking, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!c.answer.empty()) {
        EXPECT_EQ(::write(pty.terminal, c.answer.data(), c.answer.size()),
                  static_cast<ssize_t>(c.answer.size()));
      }
    });
    std::optional<CursorPosition> got = ask_cursor_position(pty.program, 200);
    // The join comes before `question` is read, which the other thread writes, and before the next
    // ASSERT: leaving the test with the thread still joinable would end the process.
    terminal.join();
    EXPECT_EQ(question, "\x1b[6n");
    ASSERT_EQ(got.has_value(), c.answered);
    if (got) {
      EXPECT_EQ(got->row, c.row);
      EXPECT_EQ(got->column, c.column);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.program, &after), 0);
    // Compared for every case, so the mode must also come back after silence, garbage and an
    // interrupted wait.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  }
  ::sigaction(SIGUSR1, &before_handler, nullptr);
}

}  // namespace
}  // namespace kolpar
