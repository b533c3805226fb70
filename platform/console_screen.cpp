// The console: the screen in memory, mirrored to a terminal with ANSI cursor positioning, its
// rows shifted by the frame's top row. Columns beyond 80 are never written, and rows above the
// terminal's first row are kept in memory only.
//
// A terminal holds its cursor in the last column after a byte written there, while the screen
// in memory moves it on at once; so after such a byte the cursor is placed explicitly, which
// also keeps a byte in the last cell of the last row from scrolling the terminal. Wherever the
// terminal's cursor may stand elsewhere than the screen's (at the start, after a row that is not
// drawn), it is placed before the next byte is drawn.
#include "platform/console_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace kolpar {

namespace {

std::string position_bytes(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The first answer "ESC [ row ; column R" in what the terminal sent.
std::optional<CursorPosition> parse_report(const std::string& bytes) {
  for (std::size_t start = bytes.find("\x1b["); start != std::string::npos;
       start = bytes.find("\x1b[", start + 1)) {
    std::size_t at = start + 2;
    int numbers[2] = {0, 0};
    bool good = true;
    for (int k = 0; k < 2 && good; ++k) {
      std::size_t digits = 0;
      while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && digits < 6) {
        numbers[k] = numbers[k] * 10 + (bytes[at] - '0');
        ++at;
        ++digits;
      }
      char expected = k == 0 ? ';' : 'R';
      good = digits > 0 && at < bytes.size() && bytes[at] == expected;
      ++at;
    }
    if (good) {
      return CursorPosition{std::max(numbers[0], 1), std::max(numbers[1], 1)};
    }
  }
  return std::nullopt;
}

bool holds_screen(TerminalSize size) {
  return size.rows >= screen_rows && size.columns >= screen_columns;
}

// The frame of standard output's terminal, when it is one that holds the screen.
std::optional<ScreenFrame> console_frame() {
  if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
  winsize reported{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &reported) != 0) return std::nullopt;
  const TerminalSize size{reported.ws_row, reported.ws_col};
  if (!holds_screen(size)) return std::nullopt;
  std::optional<CursorPosition> cursor;
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    cursor = ask_cursor_position(tty);
    ::close(tty);
  }
  return screen_frame(size, cursor);
}

}  // namespace

std::optional<CursorPosition> ask_cursor_position(int tty, int timeout_ms) {
  // A process in the background would be stopped for changing the terminal's mode.
  pid_t foreground = ::tcgetpgrp(tty);
  if (foreground != -1 && foreground != ::getpgrp()) return std::nullopt;

  termios saved{};
  if (::tcgetattr(tty, &saved) != 0) return std::nullopt;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(tty, TCSANOW, &raw) != 0) return std::nullopt;

  std::optional<CursorPosition> answer;
  const char question[] = "\x1b[6n";
  if (::write(tty, question, sizeof question - 1) == static_cast<ssize_t>(sizeof question - 1)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string received;
    while (!answer && received.size() < 256) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{tty, POLLIN, 0};
      int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[64];
      ssize_t got = ::read(tty, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      answer = parse_report(received);
    }
  }
  ::tcsetattr(tty, TCSANOW, &saved);
  return answer;
}

std::optional<ScreenFrame> screen_frame(TerminalSize size, std::optional<CursorPosition> cursor) {
  if (!holds_screen(size)) return std::nullopt;
  const CursorPosition at = cursor.value_or(CursorPosition{size.rows, 1});
  const int row = std::clamp(at.row, 1, size.rows);
  const bool past_column_1 = at.column > 1;
  // Row 24 on the cursor's row, or on the next one below a partly written row; row 25 below it.
  const int status_row = row + (past_column_1 ? 1 : 0);
  const int scroll = std::max(0, status_row + 1 - size.rows);
  const int top_row = status_row - scroll - (screen_rows - 2);
  return ScreenFrame{top_row, scroll,
                     CursorPosition{past_column_1 ? screen_rows - 2 : screen_rows - 1,
                                    std::clamp(at.column, 1, screen_columns)}};
}

ConsoleScreen::ConsoleScreen() : ConsoleScreen(STDOUT_FILENO, console_frame()) {}

ConsoleScreen::ConsoleScreen(int output, std::optional<ScreenFrame> frame)
    : output_(output),
      terminal_(frame.has_value()),
      top_row_(frame ? frame->top_row : 1),
      scroll_(frame ? frame->scroll : 0),
      start_(frame ? frame->start : CursorPosition{}),
      screen_(start_.row, start_.column) {}

ConsoleScreen::~ConsoleScreen() {
  finish();
}

void ConsoleScreen::move_cursor(int row, int column) {
  screen_.move_cursor(row, column);
  if (!terminal_) return;
  in_step_ = shown(screen_.cursor_row());
  if (in_step_) send(cursor_bytes());
}

void ConsoleScreen::write_text(std::string_view text) {
  if (!terminal_) {
    screen_.write_text(text);
    return;
  }
  std::string bytes;
  for (char byte : text) {
    last_written_row_ = std::max(last_written_row_, screen_.cursor_row());
    if (!shown(screen_.cursor_row())) {
      screen_.write_text(std::string_view(&byte, 1));
      in_step_ = false;
      continue;
    }
    if (!in_step_) bytes += cursor_bytes();
    const bool last_column = screen_.cursor_column() == screen_columns;
    screen_.write_text(std::string_view(&byte, 1));
    bytes += byte;
    if (last_column) bytes += cursor_bytes();
    in_step_ = true;
  }
  if (!bytes.empty()) send(std::move(bytes));
}

void ConsoleScreen::line_end() {
  // On the last row a line feed would scroll the terminal: the return alone stays on the row.
  const bool last_row = screen_.cursor_row() == screen_rows;
  const bool was_in_step = in_step_ && shown(screen_.cursor_row());
  screen_.line_end();
  if (!terminal_) return;
  in_step_ = shown(screen_.cursor_row());
  if (!in_step_) return;
  send(was_in_step ? (last_row ? "\r" : "\r\n") : cursor_bytes());
}

void ConsoleScreen::bell() {
  screen_.bell();
  if (terminal_) send("\a");
}

void ConsoleScreen::finish() noexcept {
  if (finished_) return;
  finished_ = true;
  if (!terminal_) {
    write_bytes(screen_.plain_text());
    return;
  }
  if (!started_) return;  // the terminal was never touched: its cursor is where it was
  // The prompt goes below the last row written; a line end there scrolls the terminal when that
  // row is its last one.
  const int last_row = top_row_ + last_written_row_ - 1;
  if (last_written_row_ == 0) {
    send(position_bytes(top_row_ + start_.row - 1, start_.column));
  } else if (last_row >= 1) {
    send(position_bytes(last_row, 1) + "\r\n");
  } else {
    send(position_bytes(1, 1));
  }
}

std::string ConsoleScreen::cursor_bytes() const {
  return position_bytes(top_row_ + screen_.cursor_row() - 1, screen_.cursor_column());
}

void ConsoleScreen::send(std::string bytes) noexcept {
  if (!started_) {
    started_ = true;
    if (scroll_ > 0) {
      // Frame row 25 is the terminal's last row; from there each line end scrolls one line.
      std::string scroll = position_bytes(top_row_ + screen_rows - 1, 1);
      for (int k = 0; k < scroll_; ++k) scroll += "\r\n";
      bytes.insert(0, scroll);
    }
  }
  write_bytes(bytes);
}

void ConsoleScreen::write_bytes(std::string_view bytes) noexcept {
  // The screen cannot fail: what the output does not take is lost.
  while (!bytes.empty()) {
    ssize_t put = ::write(output_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace kolpar
