// Records written out field by field.
#include "core/record_print.h"

#include <ostream>

namespace kolpar {

// Writes straight to the caller's stream, which must outlive the printer: the constructor opens
// the brace, start puts separator and name before each value, and the destructor closes the brace.
RecordPrinter::RecordPrinter(std::ostream& out) : out_(out) {
  out_ << '{';
}

RecordPrinter::~RecordPrinter() {
  out_ << '}';
}

std::ostream& RecordPrinter::start(const char* name) {
  if (!first_) out_ << ", ";
  first_ = false;
  return out_ << name << ": ";
}

RecordPrinter& RecordPrinter::text(const char* name, const Text& value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::ostream& out = start(name);
  out << '"';
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // As unsigned, byte 0xE9 is 233 and gives digits 14 and 9, "\xE9"; a negative char would index
    // outside the table.
    if (byte < 32 || byte > 126 || c == '"' || c == '\\') {
      out << "\\x" << digits[byte >> 4] << digits[byte & 15];
    } else {
      out << c;
    }
  }
  out << '"';
  return *this;
}

RecordPrinter& RecordPrinter::number(const char* name, std::int64_t value) {
  start(name) << value;
  return *this;
}

RecordPrinter& RecordPrinter::real(const char* name, Real value) {
  // real_text leads with a blank or minus, so 1.5 follows two blanks; infinity and NaN fail.
  start(name) << real_text(value);
  return *this;
}

RecordPrinter& RecordPrinter::flag(const char* name, bool value) {
  start(name) << (value ? "true" : "false");
  return *this;
}

void PrintTo(const ClockReading& reading, std::ostream* out) {
  // The temporary dies at the end of this statement, which writes the closing brace.
  RecordPrinter(*out)
      .number("year", reading.year)
      .number("month", reading.month)
      .number("day", reading.day)
      .number("hour", reading.hour)
      .number("minute", reading.minute)
      .number("second", reading.second)
      .number("hundredths", reading.hundredths);
}

}  // namespace kolpar
