// core/: the text and number primitives, the failures and the file primitives over the doors
// to the operating system (platform.h); it includes nothing else of the project.
//
// Text and number primitives. A text is a string of 8-bit bytes, 0 to 32767 of them, taken
// without any conversion (NUL, CR, LF and bytes above 127 are ordinary bytes). A blank is the
// byte 32 only, and upper-casing changes the letters a to z only. Message numbers, record
// numbers and the last-processed number are single-precision reals. Every primitive that cannot
// do its work throws Failure with the failure number named beside it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace kolpar {

using Text = std::string;
using Real = float;

inline constexpr int max_text_length = 32767;

// The date and time of day as the clock gives them.
struct ClockReading {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  friend bool operator==(const ClockReading&, const ClockReading&) = default;
};
void PrintTo(const ClockReading& reading, std::ostream* out);

// Byte-for-byte comparison as unsigned values; the shorter text is less when it is a prefix.
// Gives a negative number, 0 or a positive number.
int compare_text(const Text& a, const Text& b);
std::int16_t text_length(const Text& s);
Text upper_text(const Text& s);
// Blanks only: a tab, CR, LF or NUL stops the removal.
Text trim_left(const Text& s);
Text trim_right(const Text& s);
Text trim_blanks(const Text& s);                               // both ends
Text left_text(const Text& s, int n);                          // 5 when n < 0
Text right_text(const Text& s, int n);                         // 5 when n < 0
Text mid_text(const Text& s, int start, int n);                // 5 when start < 1 or n < 0
Text mid_text(const Text& s, int start);                       // to the end of s
int find_text(int start, const Text& s, const Text& pattern);  // 1-based, 0 for none
int find_text(const Text& s, const Text& pattern);
Text join_text(const Text& a, const Text& b);  // 5 when the result passes 32767 bytes
// CR, LF and the end-of-file mark 26 replaced by blanks, so that a value from a request can
// never start a line of its own in a file the host imports line by line.
Text host_line_safe(const Text& value);
void append_text(Text& a, const Text& b);  // a = join_text(a, b), without the copy
Text blank_text(int n);                    // 5 when n < 0
int char_code(const Text& s);              // 5 for the empty text
Text code_char(int n);                     // 5 outside 0 to 255
Text store_field(int w, const Text& s);    // exactly w bytes, blank padded

// " 7", "-3": a sign position (blank or minus) and the digits.
Text integer_text(std::int16_t n);
// A sign position, then at most 7 significant digits of the exact value, rounded half up.
Text real_text(Real x);
// The numeric value of a text, computed in double precision.
double text_value(const Text& s);
// A double stored as a single-precision real: to nearest, ties to even; 6 beyond the range.
Real to_real(double x);
// text_value stored as a real number.
Real real_value(const Text& s);
std::int16_t round_int16(double x);  // ties to even; 6 out of range
std::int32_t round_int32(double x);  // ties to even; 6 out of range

// A text for a line of the sysop's: bytes below 32 and the byte 127 written as "\xNN" (two hex
// digits in upper case), so that it stays one line. Not a text of the system's.
Text printable_text(const Text& s);

Text date_text(const ClockReading& now);  // MM-DD-YYYY
Text time_text(const ClockReading& now);  // HH:MM:SS, rounded to the nearest second

}  // namespace kolpar
