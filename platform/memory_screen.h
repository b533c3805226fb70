// The 80 x 25 text screen held in memory: the screen that the tests look at, and the one that
// the console keeps beside the terminal.
#pragma once

#include <string>
#include <string_view>

#include "core/platform.h"

namespace kolpar {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;

class MemoryScreen : public Screen {
 public:
  // A blank screen with the cursor at the given place (taken into the screen when outside).
  explicit MemoryScreen(int start_row = screen_rows, int start_column = 1);

  int cursor_row() const override { return row_; }
  int cursor_column() const override { return column_; }
  // A place outside the screen is taken to its nearest edge.
  void move_cursor(int row, int column) override;
  // Every byte goes into a cell as it is, control bytes included.
  void write_text(std::string_view text) override;
  void line_end() override;
  void bell() override { ++bells_; }

  // Row and column from 1; a place outside the screen fails with 5.
  char cell(int row, int column) const;
  std::string row_text(int row) const;  // the 80 bytes of the row
  int bell_count() const { return bells_; }
  // The rows from the first holding a byte other than a blank to the last such row, each without
  // its trailing blanks and followed by LF; empty for a blank screen.
  std::string plain_text() const;

 private:
  std::string cells_;  // row by row, 80 bytes each
  int row_;
  int column_;
  int bells_ = 0;
};

}  // namespace kolpar
