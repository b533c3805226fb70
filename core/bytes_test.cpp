// Little-endian integers: the exact bytes at an offset, and that nothing around them changes.
#include "core/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kolpar {
namespace {

using Bytes = std::string;

// Reads are compared with tables of literal bytes and writes with whole expected strings, then
// 32-bit values pass through both. A literal holding a zero byte is given with its length, since a
// string built from a bare literal would stop at the zero.
TEST(Bytes, ReadsLittleEndianTwosComplementAtTheOffset) {
  struct Case16 {
    Bytes bytes;
    std::size_t offset;
    std::int16_t expected;
  };
  const Case16 cases16[] = {
      {"\xFF\xFF", 0, -1},          {Bytes("\x00\x80", 2), 0, -32768},
      {Bytes("\x01\x00", 2), 0, 1}, {"\x34\x12zz", 0, 0x1234},  // further bytes ignored
      {"zz\x34\x12", 2, 0x1234},
  };
  for (const Case16& c : cases16) {
    // Every row shares one EXPECT line, so the trace tells which bytes failed.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(get_int16_le(c.bytes, c.offset), c.expected);
  }
  struct Case32 {
    Bytes bytes;
    std::size_t offset;
    std::int32_t expected;
  };
  // The last row skips 0x99 and reads 10 01 00 00, so 16 + 256 = 272.
  const Case32 cases32[] = {
      {"\xFF\xFF\xFF\xFF", 0, -1},
      {Bytes("\x00\x00\x00\x80", 4), 0, -2147483647 - 1},
      {"\x78\x56\x34\x12\x99", 0, 0x12345678},
      {Bytes("\x99\x10\x01\x00\x00", 5), 1, 272},
  };
  for (const Case32& c : cases32) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(get_int32_le(c.bytes, c.offset), c.expected);
  }
}

TEST(Bytes, WritesLittleEndianAndLeavesTheOtherBytes) {
  // The letters around the number are no hex digits, so they never join an escape.
  const auto put16 = [](std::int16_t n) {
    Bytes b = "wxyz";
    put_int16_le(b, 1, n);
    return b;
  };
  EXPECT_EQ(put16(-1), "w\xFF\xFFz");
  EXPECT_EQ(put16(-32768), Bytes("w\x00\x80z", 4));
  EXPECT_EQ(put16(0x1234), "w\x34\x12z");
  const auto put32 = [](std::int32_t n) {
    // Four bytes from offset 1 leave "u" and "z" standing as guards.
    Bytes b = "uvwxyz";
    put_int32_le(b, 1, n);
    return b;
  };
  EXPECT_EQ(put32(272), Bytes("u\x10\x01\x00\x00z", 6));
  EXPECT_EQ(put32(-2), "u\xFE\xFF\xFF\xFFz");
  // Includes both ends of the range, where a lost sign bit would show.
  for (std::int32_t n : {0, 1, -1, 65535, -2147483647 - 1, 2147483647}) {
    EXPECT_EQ(get_int32_le(put32(n), 1), n);
  }
}

}  // namespace
}  // namespace kolpar
