// Text and number primitives.
//
// Implementation notes:
// - Texts are std::string taken as raw bytes; every comparison and test of a byte goes through
//   unsigned char, so the bytes 128 to 255 order after all others.
// - real_text does not use printf: the exact decimal value of the single-precision number is
//   generated with a small base-1e9 big integer, then rounded half up to 7 digits. Library
//   formatting rounds ties to even and would get 12345665 wrong.
// - text_value gathers the digits into a cleaned copy and converts it with std::from_chars, which
//   rounds correctly and does not depend on the locale.
// - to_real keeps subnormal single-precision values (gradual underflow); only a value that rounds
//   to nothing (half the smallest subnormal or less) becomes 0.
#include "core/text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/bytes.h"
#include "core/failure.h"

namespace kolpar {

namespace {

constexpr std::size_t max_length = static_cast<std::size_t>(max_text_length);

bool is_blank(char c) {
  return c == ' ';
}

// The bytes text_value passes over wherever they stand.
bool is_skipped(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

void check_count(int n, const char* what) {
  if (n < 0) fail(failure::invalid_argument, what);
}

// Digits of a big natural number, least significant limb first, each limb below 10^9.
using BigNumber = std::vector<std::uint32_t>;

void multiply(BigNumber& big, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (auto& limb : big) {
    const std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
    limb = static_cast<std::uint32_t>(product % 1000000000U);
    carry = product / 1000000000U;
  }
  while (carry != 0) {
    big.push_back(static_cast<std::uint32_t>(carry % 1000000000U));
    carry /= 1000000000U;
  }
}

std::string decimal_digits(const BigNumber& big) {
  std::string digits = std::to_string(big.back());
  for (std::size_t i = big.size() - 1; i-- > 0;) {
    const std::string limb = std::to_string(big[i]);
    digits.append(9 - limb.size(), '0');
    digits += limb;
  }
  return digits;
}

// The exact decimal digits of a finite, non-zero magnitude, without leading zeros, and the
// power of ten e such that the magnitude is 0.digits times 10^e.
void exact_digits(float magnitude, std::string& digits, int& e) {
  const auto bits = std::bit_cast<std::uint32_t>(magnitude);
  const std::uint32_t biased = (bits >> 23) & 0xFFU;
  std::uint32_t significand = bits & 0x7FFFFFU;
  int power_of_two = -149;
  if (biased != 0) {
    significand |= 0x800000U;
    power_of_two = static_cast<int>(biased) - 150;
  }
  while ((significand & 1U) == 0 && power_of_two < 0) {
    significand >>= 1;
    ++power_of_two;
  }
  BigNumber big{significand};  // below 2^24, so one limb
  int shift = 0;               // the value is big / 10^shift
  if (power_of_two >= 0) {
    for (int left = power_of_two; left > 0; left -= 30) {
      multiply(big, std::uint32_t{1} << (left < 30 ? left : 30));
    }
  } else {
    // m * 2^-q is m * 5^q / 10^q.
    shift = -power_of_two;
    for (int left = shift; left > 0; left -= 13) {
      std::uint32_t factor = 1;
      for (int i = 0; i < (left < 13 ? left : 13); ++i) factor *= 5;
      multiply(big, factor);
    }
  }
  digits = decimal_digits(big);
  e = static_cast<int>(digits.size()) - shift;
}

Text two_digits(int v) {
  v = ((v % 100) + 100) % 100;
  return Text{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

Text four_digits(int v) {
  v = ((v % 10000) + 10000) % 10000;
  return two_digits(v / 100) + two_digits(v % 100);
}

// The value of a run of digits in base 8 or 16, read exactly: the digits become a hexadecimal
// text for from_chars, octal digits by way of their bits.
double based_value(const std::string& digits, int base) {
  std::string hex;
  if (base == 16) {
    hex = digits;
  } else {
    std::string bits;
    for (char c : digits) {
      const int d = c - '0';
      bits += (d & 4) ? '1' : '0';
      bits += (d & 2) ? '1' : '0';
      bits += (d & 1) ? '1' : '0';
    }
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    for (std::size_t i = 0; i < bits.size(); i += 4) {
      const int nibble = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 +
                         (bits[i + 3] - '0');
      hex += "0123456789ABCDEF"[nibble];
    }
  }
  const auto first = hex.find_first_not_of('0');
  if (first == std::string::npos) return 0.0;
  hex.erase(0, first);
  if (hex.size() <= 4) {
    const auto u = static_cast<std::uint16_t>(std::stoul(hex, nullptr, 16));
    return static_cast<std::int16_t>(u);
  }
  // Wider than 16 bits: the whole unsigned magnitude.
  double value = 0.0;
  const auto result =
      std::from_chars(hex.data(), hex.data() + hex.size(), value, std::chars_format::hex);
  if (result.ec != std::errc{} || std::isinf(value)) fail(failure::overflow, "text_value");
  return value;
}

// The value of decimal digits times 10^exponent, correctly rounded; 6 beyond the double range.
double decimal_value(std::string digits, long exponent) {
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0.0;
  digits.erase(0, first);
  const auto last = digits.find_last_not_of('0');
  exponent += static_cast<long>(digits.size() - 1 - last);
  digits.erase(last + 1);
  // The power of ten of the leading digit decides the far cases before conversion.
  const long leading = exponent + static_cast<long>(digits.size()) - 1;
  if (leading > 400) fail(failure::overflow, "text_value");
  if (leading < -400) return 0.0;
  const std::string cleaned = digits + "e" + std::to_string(exponent);
  double value = 0.0;
  const auto result = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (leading > 0) fail(failure::overflow, "text_value");
    return 0.0;
  }
  if (std::isinf(value)) fail(failure::overflow, "text_value");
  return value;
}

}  // namespace

int compare_text(const Text& a, const Text& b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  if (common != 0) {
    const int order = std::memcmp(a.data(), b.data(), common);  // compares unsigned bytes
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::int16_t text_length(const Text& s) {
  if (s.size() > max_length) fail(failure::invalid_argument, "text_length");
  return static_cast<std::int16_t>(s.size());
}

Text upper_text(const Text& s) {
  Text result = s;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

Text trim_left(const Text& s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

Text trim_right(const Text& s) {
  std::size_t n = s.size();
  while (n > 0 && is_blank(s[n - 1])) --n;
  return s.substr(0, n);
}

Text trim_blanks(const Text& s) {
  return trim_right(trim_left(s));
}

Text left_text(const Text& s, int n) {
  check_count(n, "left_text");
  return s.substr(0, static_cast<std::size_t>(n));
}

Text right_text(const Text& s, int n) {
  check_count(n, "right_text");
  const auto count = static_cast<std::size_t>(n);
  return count >= s.size() ? s : s.substr(s.size() - count);
}

Text mid_text(const Text& s, int start, int n) {
  if (start < 1) fail(failure::invalid_argument, "mid_text");
  check_count(n, "mid_text");
  const auto from = static_cast<std::size_t>(start - 1);
  if (from >= s.size()) return {};
  return s.substr(from, static_cast<std::size_t>(n));
}

Text mid_text(const Text& s, int start) {
  if (start < 1) fail(failure::invalid_argument, "mid_text");
  const auto from = static_cast<std::size_t>(start - 1);
  if (from >= s.size()) return {};
  return s.substr(from);
}

int find_text(int start, const Text& s, const Text& pattern) {
  // An empty s gives 0 before the start is looked at.
  if (s.empty()) return 0;
  if (start < 1) fail(failure::invalid_argument, "find_text");
  const auto from = static_cast<std::size_t>(start - 1);
  if (from >= s.size()) return 0;
  if (pattern.empty()) return start;
  const auto at = s.find(pattern, from);
  return at == Text::npos ? 0 : static_cast<int>(at) + 1;
}

int find_text(const Text& s, const Text& pattern) {
  return find_text(1, s, pattern);
}

Text host_line_safe(const Text& value) {
  Text out = value;
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\x1a') c = ' ';
  }
  return out;
}

Text join_text(const Text& a, const Text& b) {
  if (a.size() + b.size() > max_length) fail(failure::invalid_argument, "join_text");
  Text result;
  result.reserve(a.size() + b.size());
  result += a;
  result += b;
  return result;
}

void append_text(Text& a, const Text& b) {
  if (a.size() + b.size() > max_length) fail(failure::invalid_argument, "append_text");
  a += b;
}

Text printable_text(const Text& s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  Text out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      out += c;
      continue;
    }
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

Text blank_text(int n) {
  check_count(n, "blank_text");
  if (n > max_text_length) fail(failure::invalid_argument, "blank_text");
  return Text(static_cast<std::size_t>(n), ' ');
}

int char_code(const Text& s) {
  if (s.empty()) fail(failure::invalid_argument, "char_code");
  return byte_at(s, 0);
}

Text code_char(int n) {
  if (n < 0 || n > 255) fail(failure::invalid_argument, "code_char");
  return Text(1, static_cast<char>(static_cast<unsigned char>(n)));
}

Text store_field(int w, const Text& s) {
  // A width that no text can have is refused like any other bad count.
  check_count(w, "store_field");
  if (w > max_text_length) fail(failure::invalid_argument, "store_field");
  const auto width = static_cast<std::size_t>(w);
  if (s.size() >= width) return s.substr(0, width);
  Text result = s;
  result.append(width - s.size(), ' ');
  return result;
}

Text integer_text(std::int16_t n) {
  const int value = n;  // -32768 has no 16-bit magnitude
  Text result(1, value < 0 ? '-' : ' ');
  result += std::to_string(value < 0 ? -value : value);
  return result;
}

Text real_text(Real x) {
  if (!std::isfinite(x)) fail(failure::overflow, "real_text");
  // Minus zero compares equal to zero and takes the blank.
  Text result = x < 0 ? "-" : " ";
  if (x == 0) return result + "0";

  std::string digits;
  int e = 0;
  exact_digits(std::fabs(x), digits, e);
  if (digits.size() > 7) {
    const bool up = digits[7] >= '5';  // a dropped part of one half or more
    digits.erase(7);
    if (up) {
      std::size_t i = digits.size();
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i == 0) {
        digits.insert(0, 1, '1');
        digits.erase(7);
        ++e;
      } else {
        ++digits[i - 1];
      }
    }
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  const int k = static_cast<int>(digits.size());

  if (e <= 7 && e - k >= -7) {
    if (e >= k) {
      result += digits;
      result.append(static_cast<std::size_t>(e - k), '0');
    } else if (e >= 1) {
      const auto whole = static_cast<std::size_t>(e);
      result += digits.substr(0, whole) + "." + digits.substr(whole);
    } else {
      result += ".";
      result.append(static_cast<std::size_t>(-e), '0');
      result += digits;
    }
    return result;
  }
  result += digits[0];
  if (k > 1) {
    result += '.';
    result.append(digits, 1);
  }
  const int power = e - 1;
  result += power >= 0 ? "E+" : "E-";
  result += two_digits(power >= 0 ? power : -power);
  return result;
}

double text_value(const Text& s) {
  // Blanks, tabs, CR and LF do not count wherever they stand, so the scan runs over a copy
  // without them.
  std::string c;
  for (char byte : s) {
    if (!is_skipped(byte)) c += byte;
  }
  const std::size_t n = c.size();
  std::size_t i = 0;
  double value = 0.0;
  bool point_or_exponent = false;

  if (n > 0 && c[0] == '&') {
    int base = 8;
    i = 1;
    if (i < n && (c[i] == 'H' || c[i] == 'h')) {
      base = 16;
      ++i;
    } else if (i < n && (c[i] == 'O' || c[i] == 'o')) {
      ++i;
    }
    std::string digits;
    for (; i < n; ++i) {
      const char d = c[i];
      const bool octal = d >= '0' && d <= '7';
      const bool hex = is_digit(d) || (d >= 'A' && d <= 'F') || (d >= 'a' && d <= 'f');
      if (base == 16 ? !hex : !octal) break;
      digits += d;
    }
    if (digits.empty()) return 0.0;
    value = based_value(digits, base);
  } else {
    bool negative = false;
    if (i < n && (c[i] == '+' || c[i] == '-')) {
      negative = c[i] == '-';
      ++i;
    }
    std::string digits;
    long fraction_digits = 0;
    bool point = false;
    for (; i < n; ++i) {
      if (is_digit(c[i])) {
        digits += c[i];
        if (point) ++fraction_digits;
      } else if (c[i] == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (digits.empty()) return 0.0;
    long exponent = 0;
    bool has_exponent = false;
    if (i < n && (c[i] == 'E' || c[i] == 'e' || c[i] == 'D' || c[i] == 'd')) {
      has_exponent = true;
      ++i;
      bool negative_exponent = false;
      if (i < n && (c[i] == '+' || c[i] == '-')) {
        negative_exponent = c[i] == '-';
        ++i;
      }
      for (; i < n && is_digit(c[i]); ++i) {
        // Far beyond any double; the cap keeps the sum from overflowing.
        if (exponent < 1000000) exponent = exponent * 10 + (c[i] - '0');
      }
      if (negative_exponent) exponent = -exponent;
    }
    point_or_exponent = point || has_exponent;
    value = decimal_value(digits, exponent - fraction_digits);
    if (negative) value = -value;
  }

  if (i < n) {
    const char mark = c[i];
    if (mark == '%' && (value != std::floor(value) || value < -32768.0 || value > 32767.0)) {
      fail(failure::type_mismatch, "text_value");
    }
    if (mark == '&' && point_or_exponent) fail(failure::type_mismatch, "text_value");
  }
  return value;
}

Real to_real(double x) {
  if (std::isnan(x)) fail(failure::overflow, "to_real");
  // Halfway between the largest single and 2^128 rounds to the even neighbour, 2^128: overflow.
  constexpr double limit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (std::fabs(x) >= limit) fail(failure::overflow, "to_real");
  return static_cast<Real>(x);
}

Real real_value(const Text& s) {
  return to_real(text_value(s));
}

namespace {

// The nearest whole number, halfway cases to the even one; x is finite.
double round_half_even(double x) {
  const double below = std::floor(x);
  const double part = x - below;  // exact for every finite double
  if (part > 0.5) return below + 1;
  if (part < 0.5) return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

}  // namespace

std::int16_t round_int16(double x) {
  if (!std::isfinite(x)) fail(failure::overflow, "round_int16");
  const double r = round_half_even(x);
  if (r < -32768.0 || r > 32767.0) fail(failure::overflow, "round_int16");
  return static_cast<std::int16_t>(r);
}

std::int32_t round_int32(double x) {
  // A whole number in range, as every record number of a scan is, is its own nearest.
  if (x >= -2147483648.0 && x <= 2147483647.0) {
    const auto whole = static_cast<std::int32_t>(x);  // toward zero, exact for a whole x
    if (static_cast<double>(whole) == x) return whole;
  }
  if (!std::isfinite(x)) fail(failure::overflow, "round_int32");
  const double r = round_half_even(x);
  if (r < -2147483648.0 || r > 2147483647.0) fail(failure::overflow, "round_int32");
  return static_cast<std::int32_t>(r);
}

Text date_text(const ClockReading& now) {
  return two_digits(now.month) + "-" + two_digits(now.day) + "-" + four_digits(now.year);
}

Text time_text(const ClockReading& now) {
  int seconds = now.hour * 3600 + now.minute * 60 + now.second;
  if (now.hundredths >= 50) ++seconds;
  // Rounding up from 23:59:59.50 reaches midnight; the clock wraps to 00:00:00.
  seconds %= 24 * 3600;
  return two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
         two_digits(seconds % 60);
}

}  // namespace kolpar
