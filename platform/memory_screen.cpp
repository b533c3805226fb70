// The screen in memory. It never scrolls: on the last row a line end, or a byte written in the
// last column, leaves the cursor at the start of that same row, so an error report written there
// stays under the status line of the row above.
#include "platform/memory_screen.h"

#include <algorithm>
#include <cstddef>

#include "core/failure.h"

namespace kolpar {

namespace {

std::size_t offset_of(int row, int column) {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(screen_columns) +
         static_cast<std::size_t>(column - 1);
}

}  // namespace

MemoryScreen::MemoryScreen(int start_row, int start_column)
    : cells_(static_cast<std::size_t>(screen_rows * screen_columns), ' '), row_(1), column_(1) {
  move_cursor(start_row, start_column);
}

void MemoryScreen::move_cursor(int row, int column) {
  row_ = std::clamp(row, 1, screen_rows);
  column_ = std::clamp(column, 1, screen_columns);
}

void MemoryScreen::write_text(std::string_view text) {
  // A row at a time: the bytes that fit before the last column go in at once.
  while (!text.empty()) {
    const std::size_t room = static_cast<std::size_t>(screen_columns - column_);
    const std::size_t count = std::min(text.size(), room);
    std::copy_n(text.data(), count,
                cells_.begin() + static_cast<std::ptrdiff_t>(offset_of(row_, column_)));
    column_ += static_cast<int>(count);
    text.remove_prefix(count);
    if (text.empty()) break;
    // The byte in the last column ends the line.
    cells_[offset_of(row_, column_)] = text.front();
    text.remove_prefix(1);
    line_end();
  }
}

void MemoryScreen::line_end() {
  if (row_ < screen_rows) ++row_;
  column_ = 1;
}

char MemoryScreen::cell(int row, int column) const {
  if (row < 1 || row > screen_rows || column < 1 || column > screen_columns) {
    fail(failure::invalid_argument, "screen cell");
  }
  return cells_[offset_of(row, column)];
}

std::string MemoryScreen::row_text(int row) const {
  if (row < 1 || row > screen_rows) fail(failure::invalid_argument, "screen row");
  return cells_.substr(offset_of(row, 1), static_cast<std::size_t>(screen_columns));
}

std::string MemoryScreen::plain_text() const {
  int first = 0;
  int last = 0;
  for (int row = 1; row <= screen_rows; ++row) {
    if (row_text(row).find_first_not_of(' ') != std::string::npos) {
      if (first == 0) first = row;
      last = row;
    }
  }
  std::string text;
  if (first == 0) return text;
  for (int row = first; row <= last; ++row) {
    std::string line = row_text(row);
    line.erase(line.find_last_not_of(' ') + 1);  // npos + 1 is 0: a blank row becomes empty
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace kolpar
