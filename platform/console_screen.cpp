// The console: the screen in memory, mirrored to a terminal with ANSI cursor positioning, its
// rows shifted by the frame's top row. Columns beyond 80 are never written.
//
// A terminal holds its cursor in the last column after a byte written there, while the screen
// in memory moves it on at once; so after such a byte the cursor is placed explicitly, which
// also keeps a byte in the last cell of the last row from scrolling the terminal.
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
  const int top_row = std::min(size.rows - screen_rows + 1, row);
  return ScreenFrame{top_row,
                     CursorPosition{row - top_row + 1, std::clamp(at.column, 1, screen_columns)}};
}

ConsoleScreen::ConsoleScreen() : ConsoleScreen(STDOUT_FILENO, console_frame()) {}

ConsoleScreen::ConsoleScreen(int output, std::optional<ScreenFrame> frame)
    : output_(output),
      terminal_(frame.has_value()),
      top_row_(frame ? frame->top_row : 1),
      screen_(frame ? frame->start.row : screen_rows, frame ? frame->start.column : 1) {}

ConsoleScreen::~ConsoleScreen() {
  finish();
}

void ConsoleScreen::move_cursor(int row, int column) {
  screen_.move_cursor(row, column);
  if (terminal_) send(cursor_bytes());
}

void ConsoleScreen::write_text(std::string_view text) {
  if (!terminal_) {
    screen_.write_text(text);
    return;
  }
  std::string bytes;
  for (char byte : text) {
    bool last_column = screen_.cursor_column() == screen_columns;
    screen_.write_text(std::string_view(&byte, 1));
    bytes += byte;
    if (last_column) bytes += cursor_bytes();
  }
  send(bytes);
}

void ConsoleScreen::line_end() {
  // On the last row a line feed would scroll the terminal: the return alone stays on the row.
  bool last_row = screen_.cursor_row() == screen_rows;
  screen_.line_end();
  if (terminal_) send(last_row ? "\r" : "\r\n");
}

void ConsoleScreen::bell() {
  screen_.bell();
  if (terminal_) send("\a");
}

void ConsoleScreen::finish() noexcept {
  if (finished_) return;
  finished_ = true;
  if (!terminal_) send(screen_.plain_text());
}

std::string ConsoleScreen::cursor_bytes() const {
  return position_bytes(top_row_ + screen_.cursor_row() - 1, screen_.cursor_column());
}

void ConsoleScreen::send(std::string_view bytes) noexcept {
  // The screen cannot fail: what the output does not take is lost.
  while (!bytes.empty()) {
    ssize_t put = ::write(output_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace kolpar
