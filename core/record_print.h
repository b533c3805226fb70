// Records written out field by field, for the failure reports of comparisons: a record whose
// fields are all shown makes a failed comparison say which field differs. Texts are quoted, with
// every byte outside 32 to 126 (and the quote and backslash) written as \xNN.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "core/text.h"

namespace kolpar {

// Writes "{name: value, name: value}": the braces on construction and destruction, the fields
// in the order they are given.
class RecordPrinter {
 public:
  explicit RecordPrinter(std::ostream& out);
  ~RecordPrinter();
  RecordPrinter(const RecordPrinter&) = delete;
  RecordPrinter& operator=(const RecordPrinter&) = delete;

  RecordPrinter& text(const char* name, const Text& value);
  RecordPrinter& number(const char* name, std::int64_t value);
  RecordPrinter& real(const char* name, Real value);
  RecordPrinter& flag(const char* name, bool value);

 private:
  std::ostream& start(const char* name);

  std::ostream& out_;
  bool first_ = true;
};

}  // namespace kolpar
