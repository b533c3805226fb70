// The program's screen: the screen in memory, and, when standard output is a terminal of at least
// 80 x 25, the same operations sent to the terminal as they happen. When it is not (a pipe, a
// file, cron, a smaller terminal), nothing is written during the run and `finish` writes the
// screen as plain text at the end.
#pragma once

#include <optional>
#include <string_view>

#include "core/platform.h"
#include "platform/memory_screen.h"

namespace kolpar {

struct CursorPosition {
  int row = screen_rows;
  int column = 1;
};

// A terminal's size as it reports it.
struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// Where the 80 x 25 screen sits in a terminal with more rows: the terminal's row that shows
// screen row 1, and the cursor's starting place on the screen.
struct ScreenFrame {
  int top_row = 1;
  CursorPosition start;
};

// The 25 rows that end at the terminal's last row, moved up only as far as needed to hold the
// cursor's row, so that the status line sits just above the bottom and the cursor goes back
// where it was. `cursor` is the terminal's own place (none: its last row, column 1). A terminal
// smaller than 80 x 25 gets no frame: drawing there would wrap and scroll.
std::optional<ScreenFrame> screen_frame(TerminalSize size, std::optional<CursorPosition> cursor);

// Asks the terminal on `tty` where its cursor is (the cursor position report) and waits at most
// `timeout_ms` for the answer, the terminal's own row and column. The terminal's mode is put
// back as it was. No answer, an answer that cannot be read, or a process in the background of
// that terminal gives nothing.
std::optional<CursorPosition> ask_cursor_position(int tty, int timeout_ms = 200);

class ConsoleScreen : public Screen {
 public:
  // Standard output, drawn in a frame of its terminal when it is a terminal of at least
  // 80 x 25, else written as plain text at the end.
  ConsoleScreen();
  // Writes to `output`: as to a terminal in `frame`, or, without a frame, as plain text at the
  // end with the cursor starting on row 25, column 1.
  ConsoleScreen(int output, std::optional<ScreenFrame> frame);
  ~ConsoleScreen() override;  // finishes, if the program has not
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  int cursor_row() const override { return screen_.cursor_row(); }
  int cursor_column() const override { return screen_.cursor_column(); }
  void move_cursor(int row, int column) override;
  void write_text(std::string_view text) override;
  void line_end() override;
  void bell() override;

  // Called at every end of the program; does its work once. Not on a terminal, writes the
  // screen's plain text to the output.
  void finish() noexcept;

  const MemoryScreen& memory() const { return screen_; }

 private:
  void send(std::string_view bytes) noexcept;
  // The cursor positioning that puts the terminal's cursor where the screen's is.
  std::string cursor_bytes() const;

  int output_;
  bool terminal_;
  int top_row_;  // the terminal's row that shows screen row 1
  bool finished_ = false;
  MemoryScreen screen_;
};

}  // namespace kolpar
