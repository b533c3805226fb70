// The program's screen: the screen in memory, and, when standard output is a terminal, the same
// operations sent to the terminal as they happen. When it is not (a pipe, a file, cron), nothing
// is written during the run and `finish` writes the screen as plain text at the end.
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

// Asks the terminal on `tty` where its cursor is (the cursor position report) and waits at most
// `timeout_ms` for the answer. The terminal's mode is put back as it was. No answer, an answer
// that cannot be read, or a process in the background of that terminal gives nothing.
std::optional<CursorPosition> ask_cursor_position(int tty, int timeout_ms = 200);

class ConsoleScreen : public Screen {
 public:
  // Standard output; the starting cursor is asked of the controlling terminal when standard
  // output is a terminal, else row 25, column 1.
  ConsoleScreen();
  // Writes to `output`, as to a terminal when `terminal` is set, starting at `start`.
  ConsoleScreen(int output, bool terminal, CursorPosition start);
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

  int output_;
  bool terminal_;
  bool finished_ = false;
  MemoryScreen screen_;
};

}  // namespace kolpar
