// Tests of the text and number primitives: one table of cases per primitive, with the edges where
// a common library routine would behave differently.
#include "core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"

namespace kolpar {
namespace {

// What a primitive gave: a value, or the number of the failure it threw.
template <class T>
struct Outcome {
  // The value is value-initialised because a failed outcome still carries one: two failures with
  // the same number are equal only if both hold the same T{}.
  T value{};
  // 0 stands for no failure, so in the tables {0} is the value 0 and {0, 5} is failure 5 beside an
  // empty value.
  int failure = 0;
  // Both members are compared with their own ==. For real numbers this makes -0.0 equal to 0.0,
  // while a NaN matches nothing, not even another NaN.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print both sides of a
// failed comparison. A failure prints its number alone, since the value beside it is only T{}.
template <class T>
std::ostream& operator<<(std::ostream& out, const Outcome<T>& o) {
  if (o.failure != 0) return out << "failure " << o.failure;
  return out << ::testing::PrintToString(o.value);
}

// Calls f once and turns its end into a comparable Outcome. The type comes from f's result, so f
// must return a value that can be default-constructed; a void call has to return a dummy. Only
// Failure is caught: another exception leaves the test body and is reported as an error of the
// test.
template <class F>
auto run(F f) -> Outcome<decltype(f())> {
  try {
    return {f(), 0};
  } catch (const Failure& e) {
    return {{}, e.code()};
  }
}

Outcome<Text> gives(Text t) {
  return {std::move(t), 0};
}
// The type cannot be deduced from the number, so it defaults to Text for the text tables and must
// be named elsewhere, as in fails<Real>(6).
template <class T = Text>
Outcome<T> fails(int code) {
  return {{}, code};
}

// One row of a text table. The call is stored and not made while the table is built, because a
// Failure thrown there would escape run and end the test before a single row was checked.
struct TextCase {
  const char* name;
  std::function<Text()> call;
  Outcome<Text> expected;
};

// Runs the rows in order. EXPECT_EQ does not stop at a mismatch, so one run shows each wrong row,
// and the trace adds the row's name to the message.
void check_table(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.call), c.expected);
  }
}

// Being at namespace scope, it can be used in the rows' lambdas without a capture.
const Text abc = "ABC";

// Covers the order and its symmetry. The byte 0x82 is 130 unsigned but -126 as a signed char, so a
// comparison of plain chars could put it below "z".
TEST(CompareText, OrdersUnsignedBytesThenLength) {
  struct Case {
    Text a, b;
    int sign;
  };
  // Texts with a NUL inside are built with an explicit length, because construction from a bare
  // literal would stop at the first NUL and make "a\0b" and "a\0c" equal.
  const Case cases[] = {
      {"WP", "WP ", -1},  // a trailing blank counts
      {"", " ", -1},      // the empty text is below everything
      {"", "", 0},
      {"Z", "a", -1},       // capitals first
      {"\x82", "z", 1},     // bytes above 127 after all letters
      {"\x80", "\x7F", 1},  // no signed char ordering
      {"wp", "WP", 1},      // case counts
      {"WP", "WP", 0},
      {"abd", "abc", 1},
      {Text("a\0b", 3), Text("a\0c", 3), -1},  // NUL is an ordinary byte
      {"a", Text("a\0", 2), -1},               // a prefix is the lesser even before a NUL
      {"b", "abc", 1},                         // the first difference decides, not the length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
    const int order = compare_text(c.a, c.b);
    // compare_text promises only a sign, so the result is reduced to -1, 0 or 1 before it is
    // compared.
    EXPECT_EQ((order > 0) - (order < 0), c.sign);
    // The swapped call must give the opposite sign; an order that failed this would be useless for
    // sorting or searching.
    const int reverse = compare_text(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
  }
}

// The 13 input bytes include a backslash and the byte 0xE4, and both come out unchanged. Since the
// backslash is not escaped, the output cannot be turned back into the input without doubt.
TEST(PrintableText, WritesControlBytesAndDeleteAsHex) {
  EXPECT_EQ(printable_text(Text("Q1\r\nX\x7f\x1a\0y\xe4 ~\\", 13)),
            "Q1\\x0D\\x0AX\\x7F\\x1A\\x00y\xe4 ~\\");
  EXPECT_EQ(printable_text(""), "");
}

TEST(TextLength, CountsEveryByte) {
  EXPECT_EQ(text_length(""), 0);
  EXPECT_EQ(text_length(Text("\0\r\n", 3)), 3);
  // 32767 is the largest value of a signed 16-bit integer; one byte more would wrap to -32768 if
  // it were simply converted.
  EXPECT_EQ(text_length(Text(32767, 'x')), 32767);
  // A text past the limit cannot be counted in 16 bits; it is refused, not wrapped.
  EXPECT_EQ(run([] { return text_length(Text(32768, 'x')); }), fails<std::int16_t>(5));
}

// The neighbours of the letters, ` (96) and { (123), catch a range that is off by one, and the
// bytes above 127 catch an upper-casing that follows a locale.
TEST(UpperAndTrim, TouchOnlyLettersAndBlanks) {
  check_table({
      {"upper a to z only",
       [] {
         // The literal is split before the 1 because a hex escape takes as many hex digits as
         // follow: "\xE41" would be read as one escape.
         return upper_text(
             "abcxyz{`@AZ\x82\xE4"
             "1");
       },
       gives("ABCXYZ{`@AZ\x82\xE4"
             "1")},
      {"upper empty", [] { return upper_text(""); }, gives("")},
      {"left stops at tab", [] { return trim_left("\tx"); }, gives("\tx")},
      {"left removes blanks", [] { return trim_left("  x "); }, gives("x ")},
      {"left of blanks only", [] { return trim_left("   "); }, gives("")},
      {"right stops at tab", [] { return trim_right("x \t"); }, gives("x \t")},
      {"right removes blanks", [] { return trim_right(" x  "); }, gives(" x")},
      {"right keeps NUL", [] { return trim_right(Text("x\0 ", 3)); }, gives(Text("x\0", 2))},
      {"right keeps CR LF", [] { return trim_right("x\r\n"); }, gives("x\r\n")},
      {"both ends", [] { return trim_blanks("  a b  "); }, gives("a b")},
      {"both of blanks only", [] { return trim_blanks("    "); }, gives("")},
  });
}

// Counts beyond the text are cut to what is there, while negative counts and a start below 1 fail.
// Positions are 1-based, so a start of 4 in "ABC" is just past the end and gives the empty text. A
// start of 0 fails even on an empty text, unlike in find_text.
TEST(Substrings, TakeBytesAndRefuseBadCounts) {
  check_table({
      {"left beyond length", [] { return left_text(abc, 5); }, gives("ABC")},
      {"left 0", [] { return left_text(abc, 0); }, gives("")},
      {"left 2", [] { return left_text(abc, 2); }, gives("AB")},
      {"left -1", [] { return left_text(abc, -1); }, fails(5)},
      {"right 0", [] { return right_text(abc, 0); }, gives("")},
      {"right 2", [] { return right_text(abc, 2); }, gives("BC")},
      {"right beyond length", [] { return right_text(abc, 9); }, gives("ABC")},
      {"right -1", [] { return right_text(abc, -1); }, fails(5)},
      {"mid from 4", [] { return mid_text(abc, 4, 1); }, gives("")},
      {"mid from 2 with 10", [] { return mid_text(abc, 2, 10); }, gives("BC")},
      {"mid from 2 with 1", [] { return mid_text(abc, 2, 1); }, gives("B")},
      {"mid with 0", [] { return mid_text(abc, 1, 0); }, gives("")},
      {"mid from 0", [] { return mid_text(abc, 0, 1); }, fails(5)},
      {"mid count -1", [] { return mid_text(abc, 1, -1); }, fails(5)},
      {"mid from 0 of empty", [] { return mid_text("", 0, 1); }, fails(5)},
      {"mid to end", [] { return mid_text(abc, 2); }, gives("BC")},
      {"mid to end beyond", [] { return mid_text(abc, 4); }, gives("")},
      {"mid to end from 0", [] { return mid_text(abc, 0); }, fails(5)},
      {"mid keeps NUL", [] { return mid_text(Text("a\0b", 3), 2, 2); }, gives(Text("\0b", 2))},
  });
}

// The order of the tests inside find_text decides these results. An empty text gives 0 whatever
// the start, so start -5 does not fail there; only then is a start below 1 refused with 5. A start
// past the end gives 0 before the pattern is looked at, so the empty pattern matches "ABC" at 3
// but not at 4.
TEST(FindText, TestsEmptyTextBeforeStart) {
  struct Case {
    const char* name;
    int start;
    Text s, pattern;
    Outcome<int> expected;
  };
  // Positions found are counted from the beginning of the text, not from the start: "BC" sought in
  // "ABCABC" from 3 passes over the match at 2 and gives 5.
  const Case cases[] = {
      {"empty pattern", 1, abc, "", {1}},
      {"empty pattern from 3", 3, abc, "", {3}},
      {"empty pattern in empty", 1, "", "", {0}},
      {"start beyond", 4, abc, "C", {0}},
      {"empty pattern start beyond", 4, abc, "", {0}},
      {"start 0", 0, abc, "A", {0, 5}},
      {"start 0 in empty", 0, "", "A", {0}},
      {"start -5 in empty", -5, "", "", {0}},
      {"found", 1, "ABCABC", "BC", {2}},
      {"found after start", 3, "ABCABC", "BC", {5}},
      {"at the very end", 1, abc, "C", {3}},
      {"runs past the end", 2, abc, "CD", {0}},
      {"case counts", 1, abc, "b", {0}},
      {"pattern longer", 1, "AB", abc, {0}},
      {"NUL in pattern", 1, Text("x\0y", 3), Text("\0y", 2), {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run([&] { return find_text(c.start, c.s, c.pattern); }), c.expected);
  }
  EXPECT_EQ(find_text("ABCABC", "CA"), 3);
}

// The two pieces are 16384 + 16383 = 32767 bytes, exactly the limit, so that one byte more must
// fail.
TEST(JoinText, StopsAtTheLimit) {
  const Text half(16384, 'a');
  const Text rest(16383, 'b');
  EXPECT_EQ(join_text(half, rest).size(), 32767U);
  EXPECT_EQ(join_text("AB", Text("\0\r\n", 3)), Text("AB\0\r\n", 5));
  EXPECT_EQ(run([&] { return join_text(half, rest + "c"); }), fails(5));
  // The length of the result is what counts: joining nothing to a text that is already too long
  // fails as well.
  EXPECT_EQ(run([&] { return join_text(Text(32768, 'a'), ""); }), fails(5));

  Text grown = half;
  append_text(grown, rest);
  EXPECT_EQ(grown, half + rest);
  // append_text returns nothing, so the lambda returns a dummy 0 to give run a type, and only the
  // failure number is read. The limit has to be tested before the text is changed, or the
  // comparison that follows would see a text one byte longer.
  const int code = run([&] {
                     append_text(grown, "c");
                     return 0;
                   }).failure;
  EXPECT_EQ(code, 5);
  EXPECT_EQ(grown, half + rest);  // left as it was
}

// Covers the limits of counts and codes. Code 0 gives one NUL byte, not an empty text, and a field
// holding a NUL is padded after it: width 3 gives the NUL and two blanks.
TEST(Characters, BlanksCodesAndFields) {
  check_table({
      {"blank 0", [] { return blank_text(0); }, gives("")},
      {"blank 3", [] { return blank_text(3); }, gives("   ")},
      {"blank -1", [] { return blank_text(-1); }, fails(5)},
      {"blank past the limit", [] { return blank_text(32768); }, fails(5)},
      {"code 0", [] { return code_char(0); }, gives(Text(1, '\0'))},
      {"code 65", [] { return code_char(65); }, gives("A")},
      {"code 255", [] { return code_char(255); }, gives("\xFF")},
      {"code 256", [] { return code_char(256); }, fails(5)},
      {"code -1", [] { return code_char(-1); }, fails(5)},
      {"field padded", [] { return store_field(6, "WP"); }, gives("WP    ")},
      {"field cut", [] { return store_field(6, "ABCDEFGH"); }, gives("ABCDEF")},
      {"field exact", [] { return store_field(2, "WP"); }, gives("WP")},
      {"field 0", [] { return store_field(0, "WP"); }, gives("")},
      {"field of empty", [] { return store_field(3, ""); }, gives("   ")},
      {"field keeps NUL", [] { return store_field(3, Text(1, '\0')); }, gives(Text("\0  ", 3))},
      {"field width -1", [] { return store_field(-1, "WP"); }, fails(5)},
  });
  struct Case {
    Text s;
    Outcome<int> expected;
  };
  // Only the first byte counts, and as an unsigned value: 0x82 gives 130, where a signed char
  // would give -126.
  const Case codes[] = {
      {"A", {65}}, {"\x82xyz", {130}}, {"\xFF", {255}}, {Text(1, '\0'), {0}}, {"", {0, 5}}};
  for (const auto& c : codes) {
    SCOPED_TRACE(::testing::PrintToString(c.s));
    EXPECT_EQ(run([&] { return char_code(c.s); }), c.expected);
  }
}

// -32768 is the edge to watch: its magnitude 32768 does not fit in 16 bits, so negating it in its
// own type to get the digits would go wrong.
TEST(IntegerText, SignPositionThenDigits) {
  const std::pair<std::int16_t, Text> cases[] = {
      {0, " 0"},     {7, " 7"},         {-1, "-1"},        {-3, "-3"},
      {100, " 100"}, {32767, " 32767"}, {-32768, "-32768"}};
  for (const auto& [n, expected] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(integer_text(n), expected);
  }
}

// Trailing zeros are dropped before the form is chosen. A value stays plain with up to seven
// digits before the point or seven places after it: .1234567 is plain, but 0.01234567 would need
// eight places and takes an exponent. For a tie, 12345665 has the digits 1234566|5 and goes up to
// 1234567, where ties to even would keep 1234566.
TEST(RealText, SevenDigitsOfTheExactValueRoundedHalfUp) {
  const std::pair<Real, Text> cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},  // minus zero is zero
      {1234.0f, " 1234"},
      {65535.0f, " 65535"},
      {2.5f, " 2.5"},
      {0.5f, " .5"},
      {0.0000001f, " .0000001"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {0.00000015f, " 1.5E-07"},
      {-3.0f, "-3"},
      {-0.00000015f, "-1.5E-07"},
      {1234567.0f, " 1234567"},  // seven digits: still plain
      {123.25f, " 123.25"},
      {0.1f, " .1"},              // .100000001490116...
      {0.1234567f, " .1234567"},  // e - k is -7: plain
      {0.01234567f, " 1.234567E-02"},
      // Exactly representable ties: half up, not to even.
      {12345665.0f, " 1.234567E+07"},
      {12345675.0f, " 1.234568E+07"},
      {16777215.0f, " 1.677722E+07"},
      // Exact digits 1.0673454999923706...: rounding first to 8 digits would give ...46.
      {1.0673454999923706f, " 1.067345"},
      {1.1767204999923706f, " 1.17672"},  // and the trailing zero goes
      {999.9999694824219f, " 1000"},      // carry through all seven digits
      {99999992.0f, " 9.999999E+07"},
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {std::numeric_limits<float>::min(), " 1.175494E-38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
      {1e-38f, " 9.999999E-39"},
  };
  for (const auto& [x, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(x) + " -> " + expected);
    EXPECT_EQ(real_text(x), expected);
  }
  // Every whole number of up to seven digits is its plain digits behind the sign position.
  for (int n : {1, 9, 10, 99, 65536, 999999, 1000000, 9999999}) {
    // Whole numbers below 2^24 = 16777216 are exact in single precision, so 9999999 reaches
    // real_text without loss and its digits can be compared with those of the integer.
    EXPECT_EQ(real_text(static_cast<Real>(n)), " " + std::to_string(n));
    EXPECT_EQ(real_text(static_cast<Real>(-n)), "-" + std::to_string(n));
  }
}

// Reading stops at the first byte that cannot continue the number and keeps what was read, so
// "1E+" is 1 and "X12" is 0. Size is judged on the whole number: a 1 with 400 zeros and E-400 is
// 1, although its digits alone would pass the range of a double. Results are compared exactly, so
// 0.1 must be the nearest double.
TEST(TextValue, ReadsDecimalNumbers) {
  const std::pair<Text, double> cases[] = {
      {" 1234", 1234},
      {"1234,99", 1234},
      {"1 2", 12},
      {"\t1\r\n2 . 5 e 1", 125},  // skipped wherever they stand
      {"12X", 12},
      {"", 0},
      {"   ", 0},
      {"X12", 0},
      {"-", 0},
      {".", 0},
      {"+", 0},
      {"2.5", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"-.5", -0.5},
      {"+7", 7},
      {"1.2.3", 1.2},
      {"1E3", 1000},
      {"1e3", 1000},
      {"1D3", 1000},
      {"1d-2", 0.01},
      {"-1.5E+2", -150},
      {"1E", 1},
      {"1E+", 1},
      {"1E3.5", 1000},
      {"7", 7},
      {"0", 0},
      {"000123", 123},
      {"0.1", 0.1},
      {"65535", 65535},
      // Just above halfway between two doubles: a digit-by-digit sum would round down.
      {"9007199254740993.0000000001", 9007199254740994.0},
      {"1E-400", 0},
      {"1" + Text(400, '0') + "E-400", 1},
      // Leading zeros weigh nothing: the value's size is that of its first other digit.
      {Text(93, '0') + "1E308", 1e308},
      {"12!", 12},
      {"12#", 12},
      {"2.5!", 2.5},
      {"12%", 12},
      {"-32768%", -32768},
      {"1.0%", 1},  // a whole number, however written
      {"12&", 12},
      {"12!3", 12},  // the mark ends the number
  };
  for (const auto& [s, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(s));
    // The init-capture gives the lambda a reference of its own, because before C++20 a structured
    // binding could not be captured by name.
    EXPECT_EQ(run([&s = s] { return text_value(s); }), Outcome<double>{expected});
  }
}

// FFFF is 65535, which fits in 16 bits and becomes 65535 - 65536 = -1; 10000 is 65536 and stays
// so. Without H or O the digits are octal, and a digit outside the base ends the number, so "&18"
// is 1. The 1 with 20 hex zeros is 16^20 = 2^80, too wide for a 64-bit integer.
TEST(TextValue, ReadsHexAndOctal) {
  // A value that fits in 16 bits is a signed 16-bit integer; a wider one is its whole unsigned
  // magnitude.
  const std::pair<Text, double> cases[] = {
      {"&H1F", 31},
      {"&h1f", 31},
      {"&HFFFF", -1},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&H0000FFFF", -1},  // leading zeros do not widen it
      {"&H10000", 65536},
      {"&HFFFFFFFF", 4294967295.0},
      {"&H1" + Text(20, '0'), std::ldexp(1.0, 80)},
      {"&H", 0},
      {"&HG", 0},
      {"&H1G", 1},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&177777", -1},
      {"&200000", 65536},
      {"&18", 1},
      {"&8", 0},
      {" & H 1 F", 31},
      {"-&H1F", 0},  // the sign belongs to decimal numbers only
      {"&HFFFF%", -1},
      {"&H1F&", 31},
      {"&H1F!", 31},
  };
  for (const auto& [s, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(s));
    EXPECT_EQ(run([&s = s] { return text_value(s); }), Outcome<double>{expected});
  }
}

// Failure 13 is for a type mark that the number does not suit, 6 for a value beyond a double. The
// mark % looks at the value, so "2.5%" fails although "1.0%" is accepted; & refuses a point or an
// exponent even when the value is whole, as in "1.&" and "1E3&". The hex case is 16^300 = 2^1200,
// above the limit of 2^1024.
TEST(TextValue, FailsOnUnfitTypeMarksAndHugeValues) {
  const std::pair<Text, int> cases[] = {
      {"32768%", 13},
      {"-32769%", 13},
      {"2.5%", 13},
      {"70000%", 13},
      {"&H10000%", 13},
      {"2.5&", 13},
      {"1E3&", 13},
      {"1.&", 13},
      {"1E400", 6},
      {"-1E400", 6},
      {"1E999999999999999999", 6},
      {"&H1" + Text(300, '0'), 6},
  };
  for (const auto& [s, code] : cases) {
    SCOPED_TRACE(::testing::PrintToString(s));
    EXPECT_EQ(run([&s = s] { return text_value(s); }), fails<double>(code));
  }
}

// Goes through the 256 possible one-byte texts. text_value is called without run, so a Failure on
// one of them, such as a lone "&" or "%", would fail the test too.
TEST(TextValue, OnlyTheDigitsOneToNineAreAboveZeroAsSingleBytes) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const Text s(1, static_cast<char>(b));
    EXPECT_EQ(text_value(s) > 0, b >= '1' && b <= '9');
  }
}

// Too large a value fails, but too small a one quietly becomes 0. Above 2^24 single-precision
// neighbours are 2 apart, so 16777217 lies midway and goes to 16777216, whose last bit is even.
TEST(ToReal, RoundsToNearestEvenAndFailsBeyondTheRange) {
  const double max_float = std::numeric_limits<float>::max();
  // The largest float is 2^128 - 2^104 and its last bit is odd, so this tie rounds up to 2^128 and
  // must fail, while the next double below it still rounds down to the largest float.
  const double limit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);  // halfway to 2^128
  const std::pair<double, Outcome<Real>> cases[] = {
      {16777217.0, {16777216.0f}},  // tie: to the even neighbour
      {16777219.0, {16777220.0f}},
      {16777218.5, {16777218.0f}},
      {0.1, {0.1f}},
      {-2.5, {-2.5f}},
      {max_float, {std::numeric_limits<float>::max()}},
      {std::nextafter(limit, 0.0), {std::numeric_limits<float>::max()}},
      {limit, fails<Real>(6)},
      {-limit, fails<Real>(6)},
      {1e300, fails<Real>(6)},
      {std::numeric_limits<double>::infinity(), fails<Real>(6)},
      {std::numeric_limits<double>::quiet_NaN(), fails<Real>(6)},
      {1e-50, {0.0f}},
      {std::ldexp(1.0, -150), {0.0f}},  // half the smallest subnormal: ties to 0
      {std::ldexp(1.0, -149), {std::numeric_limits<float>::denorm_min()}},  // kept
  };
  for (const auto& [x, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(x));
    EXPECT_EQ(run([&x = x] { return to_real(x); }), expected);
  }
}

// Failures come from two stages: 13 from reading the text, 6 from storing the result. "1E39" is a
// valid double and fails only in the second. The two values near 3.40282E38 lie on either side of
// the rounding limit, about 3.40282357E38.
TEST(RealValue, StoresTheValueAsAReal) {
  const std::pair<Text, Outcome<Real>> cases[] = {
      {"1234", {1234.0f}},
      {"16777217", {16777216.0f}},
      {"3.4028235E38", {std::numeric_limits<float>::max()}},
      {"3.4028236E38", fails<Real>(6)},
      {"1E39", fails<Real>(6)},
      {"1E-50", {0.0f}},
      {"500%", {500.0f}},
      {"1.5%", fails<Real>(13)},
  };
  for (const auto& [s, expected] : cases) {
    SCOPED_TRACE(s);
    EXPECT_EQ(run([&s = s] { return real_value(s); }), expected);
  }
}

TEST(RoundInt, TiesToEvenAndFailsOutOfRange) {
  const std::pair<double, Outcome<std::int16_t>> cases16[] = {
      {2.5, {2}},
      {3.5, {4}},
      {0.5, {0}},
      {-0.5, {0}},
      {-2.5, {-2}},
      {-1.5, {-2}},
      {2.4, {2}},
      {2.6, {3}},
      {-2.6, {-3}},
      {0.49999999999999994, {0}},
      {32767.4, {32767}},
      {32767.5, fails<std::int16_t>(6)},
      {-32768.5, {-32768}},
      {-32768.6, fails<std::int16_t>(6)},
      {40000, fails<std::int16_t>(6)},
      {std::numeric_limits<double>::quiet_NaN(), fails<std::int16_t>(6)},
      {-std::numeric_limits<double>::infinity(), fails<std::int16_t>(6)},
  };
  for (const auto& [x, expected] : cases16) {
    SCOPED_TRACE(::testing::PrintToString(x));
    EXPECT_EQ(run([&x = x] { return round_int16(x); }), expected);
  }
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int,
  // and the minus sign is applied only after the literal has its type.
  const std::pair<double, Outcome<std::int32_t>> cases32[] = {
      {5.5, {6}},
      {4.5, {4}},
      {-4.5, {-4}},
      {32768, {32768}},
      {2147483647.0, {2147483647}},  // whole numbers at both ends are their own
      {-2147483648.0, {-2147483647 - 1}},
      {2147483647.4, {2147483647}},
      {2147483647.5, fails<std::int32_t>(6)},
      {-2147483648.5, {-2147483647 - 1}},
      {-2147483649.0, fails<std::int32_t>(6)},
      {1e300, fails<std::int32_t>(6)},
      {std::numeric_limits<double>::infinity(), fails<std::int32_t>(6)},
  };
  for (const auto& [x, expected] : cases32) {
    SCOPED_TRACE(::testing::PrintToString(x));
    EXPECT_EQ(run([&x = x] { return round_int32(x); }), expected);
  }
}

// A reading rounds up from 50 hundredths, and the carry runs through seconds, minutes and hours.
// The date is not carried along: 23:59:59.50 on 02-29-2000 gives 00:00:00 with the date still
// 02-29-2000.
TEST(DateAndTime, TwoDigitPartsAndRoundedSeconds) {
  struct Case {
    const char* name;
    ClockReading now;
    Text date, time;
  };
  // The rows fill ClockReading by position: year, month, day, hour, minute, second, hundredths.
  const Case cases[] = {
      {"fifth of March", {2024, 3, 5, 23, 5, 7, 49}, "03-05-2024", "23:05:07"},
      {"half a second up", {2024, 3, 5, 23, 5, 7, 50}, "03-05-2024", "23:05:08"},
      {"carry into minutes", {1999, 12, 31, 9, 5, 59, 60}, "12-31-1999", "09:06:00"},
      {"carry into hours", {1980, 1, 1, 9, 59, 59, 50}, "01-01-1980", "10:00:00"},
      {"midnight wraps", {2000, 2, 29, 23, 59, 59, 50}, "02-29-2000", "00:00:00"},
      {"just before midnight", {2000, 2, 29, 23, 59, 59, 49}, "02-29-2000", "23:59:59"},
      {"midnight", {2000, 10, 10, 0, 0, 0, 0}, "10-10-2000", "00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(date_text(c.now), c.date);
    EXPECT_EQ(time_text(c.now), c.time);
  }
}

// Each replaced byte becomes one blank, so the length is kept: "\r\n/EX" turns into two blanks and
// "/EX", and the slash no longer begins a line. Tab, NUL, escape and bytes from 127 up pass
// unchanged.
TEST(HostLineSafe, BlanksOnlyCrLfAndTheEndOfFileMark) {
  // The literal with \x1a is broken off before the D, which is a hex digit and would otherwise be
  // taken into the escape.
  const std::vector<std::pair<Text, Text>> cases = {
      {"", ""},
      {"N0CALL", "N0CALL"},
      {"A\rB\nC\x1a"
       "D",
       "A B C D"},
      {"\r\n/EX", "  /EX"},
      {Text("\t\0\x1b\x7f\xff", 5), Text("\t\0\x1b\x7f\xff", 5)},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(host_line_safe(in), expected);
  }
}

}  // namespace
}  // namespace kolpar
