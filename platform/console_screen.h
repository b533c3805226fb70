// The program's screen: the screen in memory, and, when standard output is a terminal of at least
// 80 x 25, the same operations sent to the terminal as they happen. When it is not (a pipe, a
// file, cron, a smaller terminal), nothing is written during the run and `finish` writes the
// screen as plain text at the end.
#pragma once

#include <optional>
#include <string>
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

// Where the 80 x 25 screen sits on a terminal: the terminal's row that shows screen row 1 (1 or
// less: rows of the screen above the terminal's first row are not drawn), the line ends that
// scroll the terminal before anything is drawn, and the cursor's starting place on the screen.
struct ScreenFrame {
  int top_row = 1;
  int scroll = 0;  // line ends written on the terminal's last row first; frame row 25 is then
                   // that last row
  CursorPosition start;
};

// The frame whose row 24 is the terminal's row that the cursor is on (the next row when the
// cursor is past column 1), so that a run writes below what the terminal already shows. Where
// row 25 would fall below the terminal's last row, the terminal scrolls as many lines as needed
// first. `cursor` is the terminal's own place (none: its last row, column 1). A terminal smaller
// than 80 x 25 gets no frame: drawing there would wrap and scroll.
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

  // Called at every end of the program; does its work once. On a terminal, leaves its cursor at
  // column 1 of the row after the last row that text was written on, where the shell's prompt
  // then comes; not on a terminal, writes the screen's plain text to the output.
  void finish() noexcept;

  const MemoryScreen& memory() const { return screen_; }

 private:
  // Sends to the terminal, after the frame's scroll when nothing was sent before.
  void send(std::string bytes) noexcept;
  void write_bytes(std::string_view bytes) noexcept;
  // Whether a screen row is on the terminal (not above its first row).
  bool shown(int row) const { return top_row_ + row - 1 >= 1; }
  // The cursor positioning that puts the terminal's cursor where the screen's is.
  std::string cursor_bytes() const;

  int output_;
  bool terminal_;
  int top_row_;  // the terminal's row that shows screen row 1
  int scroll_;   // line ends that the first bytes sent begin with
  CursorPosition start_;
  bool started_ = false;      // something was sent to the terminal
  bool in_step_ = false;      // the terminal's cursor is where the screen's is
  int last_written_row_ = 0;  // the last row that text went to, 0 before any
  bool finished_ = false;
  MemoryScreen screen_;
};

}  // namespace kolpar
