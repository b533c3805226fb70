// Index records: every field at its offset, the counted fields, the byte-exact round trip and
// the index file as an array of whole records.
#include "store/index_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "core/failure.h"
#include "core/files.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// The same seed gives the same bytes within one standard library. The sequence that
// uniform_int_distribution draws may differ between libraries, so callers compare results with the
// buffer they drew and not with fixed values.
Text random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  // The distribution is over int because the standard does not allow a character type here; each
  // drawn value from 0 to 255 is then narrowed to one byte.
  std::uniform_int_distribution<int> byte(0, 255);
  Text out(n, '\0');
  for (auto& c : out) c = static_cast<char>(byte(gen));
  return out;
}

// Byte i holds i (mod 256): each field shows which offsets it was taken from.
Text counting_bytes() {
  Text out(static_cast<std::size_t>(index_record_size), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i & 0xFF);
  return out;
}

// The bytes that a field at this offset must show. The pattern wraps at 256: the subject area,
// from 144 for 128 bytes, runs from 144 to 255 and then from 0 to 15.
Text bytes_from(std::size_t from, std::size_t n) {
  return counting_bytes().substr(from, n);
}

TEST(IndexRecord, DecodesEveryFieldFromItsOffset) {
  const IndexRecord r = decode_index_record(counting_bytes());
  // Bytes 0 and 1 hold 0 and 1, so the low byte comes first: 0 + 1 * 256 = 0x0100. With the order
  // swapped the result would be 1.
  EXPECT_EQ(r.number, 0x0100);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.status_ext, 4);
  EXPECT_EQ(r.size, 0x08070605);
  struct Row {
    const char* name;
    const CountedText& field;
    std::size_t at;
    std::size_t width;
  };
  const Row rows[] = {
      {"to_call", r.to_call, 9, 6},     {"to_bbs", r.to_bbs, 16, 10},
      {"to_hier", r.to_hier, 27, 32},   {"from_call", r.from_call, 60, 6},
      {"from_bbs", r.from_bbs, 67, 10}, {"from_hier", r.from_hier, 78, 32},
      {"bid", r.bid, 122, 12},          {"subject", r.subject, 143, 128},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The length byte at offset `at` holds the value `at`, since all these offsets are below 256.
    // Decoding must keep it even when it exceeds the width, as with 9 for the 6 bytes of to_call;
    // cutting it would break the byte-exact round trip.
    EXPECT_EQ(row.field.length, row.at);
    EXPECT_EQ(row.field.area, bytes_from(row.at + 1, row.width));
  }
  EXPECT_EQ(r.unused_111, bytes_from(111, 11));
  EXPECT_EQ(r.unused_135, bytes_from(135, 8));
}

TEST(IndexRecord, EncodesEveryFieldAtItsOffset) {
  IndexRecord r;
  // A negative number shows the two's complement form: -2 is 0xFFFE, stored low byte first as fe
  // ff.
  r.number = -2;
  r.type = 'P';
  r.status = 33;
  r.status_ext = 7;
  // 40000 is 0x9C40, too large for a signed 16-bit value, so a size handled in 16 bits would not
  // come back unchanged. It is stored as 40 9c 00 00.
  r.size = 40000;
  store_counted(r.to_call, "N0CALL");
  store_counted(r.to_bbs, "N0BBS");
  store_counted(r.to_hier, "#NCA");
  store_counted(r.from_call, "WP");
  store_counted(r.from_bbs, "K1BBS");
  store_counted(r.from_hier, "USA");
  r.unused_111 = Text("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 11);
  store_counted(r.bid, "1234_N0BBS");
  r.unused_135 = "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7";
  // The trailing blank belongs to the value, so the length byte is 12 (0x0c) and 116 blanks of
  // padding follow.
  store_counted(r.subject, "Wpage reply ");

  // The first piece needs its explicit length of 9 because the size ends in zero bytes, where a
  // plain literal would be cut off. The literals are split after the hex escapes because an escape
  // takes in all hex digits that follow: joined, the 0a before "1234_N0BBS" would swallow the
  // digits. The pieces add up to 272 bytes.
  const Text expected = Text(
                            "\xfe\xff"
                            "P"
                            "\x21\x07"
                            "\x40\x9c\x00\x00",
                            9) +
                        "\x06"
                        "N0CALL"
                        "\x05"
                        "N0BBS     "
                        "\x04"
                        "#NCA" +
                        Text(28, ' ') +
                        "\x02"
                        "WP    "
                        "\x05"
                        "K1BBS     "
                        "\x03"
                        "USA" +
                        Text(29, ' ') + r.unused_111 +
                        "\x0a"
                        "1234_N0BBS  " +
                        r.unused_135 +
                        "\x0c"
                        "Wpage reply " +
                        Text(116, ' ');
  EXPECT_EQ(encode_index_record(r), expected);
  // The comparison covers the whole areas, padding included, so it holds only because
  // store_counted fills the rest of each area with blanks, just as the expected bytes do.
  EXPECT_EQ(decode_index_record(expected), r);
}

// Random length bytes often lie above their field's width, and the areas are seldom padded with
// blanks. The test fails if decoding or encoding corrects either of them.
TEST(IndexRecord, RandomRecordsSurviveDecodeAndEncodeToTheByte) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const Text bytes = random_bytes(static_cast<std::size_t>(index_record_size), seed);
    EXPECT_EQ(encode_index_record(decode_index_record(bytes)), bytes);
  }
}

TEST(IndexRecord, ShortInputFailsWithInvalidArgument) {
  // 271 bytes is the longest input that is still too short, one byte under a whole record.
  EXPECT_EQ(failure_code([] { decode_index_record(Text(271, '\0')); }), failure::invalid_argument);
  EXPECT_EQ(failure_code([] { decode_index_record(Text()); }), failure::invalid_argument);
}

// The scan reads fields through the inline functions and the rest of the program through the
// decoded record. Both must give the same answer, so a change to an offset or to the length rule
// in one of them shows up here.
TEST(IndexRecord, FieldsReadInPlaceAgreeWithTheDecodedRecord) {
  struct Field {
    CountedField field;
    std::size_t at;
    // Returns a reference into the record passed in, so the result is valid only while that record
    // lives. The lambdas in the table capture nothing, which lets them convert to this plain
    // function pointer.
    const CountedText& (*decoded)(const IndexRecord&);
  };
  const Field fields[] = {
      {CountedField::to_call, 9,
       [](const IndexRecord& r) -> const CountedText& { return r.to_call; }},
      {CountedField::to_bbs, 16,
       [](const IndexRecord& r) -> const CountedText& { return r.to_bbs; }},
      {CountedField::from_call, 60,
       [](const IndexRecord& r) -> const CountedText& { return r.from_call; }},
      {CountedField::subject, 143,
       [](const IndexRecord& r) -> const CountedText& { return r.subject; }},
  };
  // No length, a short one, the whole area, one past it and the largest byte.
  for (const int length : {0, 3, 6, 7, 10, 11, 128, 129, 255}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      Text bytes = random_bytes(static_cast<std::size_t>(index_record_size), seed);
      // Only the four length bytes are set; status, number and the areas stay random, so every
      // seed checks them with other values.
      for (const Field& f : fields) bytes[f.at] = static_cast<char>(length);
      IndexRecordBytes in_place{};
      std::copy(bytes.begin(), bytes.end(), in_place.begin());
      const IndexRecord r = decode_index_record(bytes);
      SCOPED_TRACE(::testing::Message() << "length " << length << ", seed " << seed);
      EXPECT_EQ(record_status(in_place), r.status);
      EXPECT_EQ(record_message_number(in_place), message_number(r));
      for (const Field& f : fields) {
        EXPECT_EQ(counted_length(in_place, f.field), f.decoded(r).length);
        // The same length byte can act differently by width: 7 is above the 6 bytes of to_call and
        // gives the whole area, but gives 7 of the 10 bytes of to_bbs.
        EXPECT_EQ(Text(counted_view(in_place, f.field)), counted_value(f.decoded(r)));
      }
    }
  }
}

TEST(IndexRecord, MessageNumberIsReadUnsigned) {
  struct Case {
    Text bytes;
    std::uint16_t expected;
  };
  // ff ff is -1 as a signed number and 65535 as an unsigned one; d2 04 is 0x04d2, or 1234. The
  // explicit length of 2 keeps the zero bytes in the text.
  const Case cases[] = {
      {Text("\xff\xff", 2), 65535}, {Text("\x00\x80", 2), 32768}, {Text("\x00\x01", 2), 256},
      {Text("\x00\x00", 2), 0},     {Text("\xd2\x04", 2), 1234},  {Text("\xff\x7f", 2), 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Text bytes(static_cast<std::size_t>(index_record_size), '\0');
    bytes.replace(0, 2, c.bytes);
    EXPECT_EQ(message_number(decode_index_record(bytes)), c.expected);
  }
}

TEST(CountedText, ValueIsTakenByTheLengthByte) {
  // The field is built in the loop: g++ 12 at -O2 takes the area of a CountedText nested in
  // an array of cases for uninitialized (a false warning).
  struct Case {
    const char* name;
    std::uint8_t length;
    Text area;
    Text expected;
  };
  // The length byte alone decides where the value ends: blanks inside it stay, and zero bytes or
  // line ends do not stop it. Only a length above the area's width is limited, so 9 over a 6-byte
  // area gives 6 bytes.
  const Case cases[] = {
      {"length 0 ignores the area", 0, "WPAGE ", ""},
      {"length above the width gives the whole area", 9, "WPAGE ", "WPAGE "},
      {"length 255 gives the whole area", 255, "N0BBS     ", "N0BBS     "},
      {"length equal to the width", 6, "N0CALL", "N0CALL"},
      {"bytes behind the counted part are ignored", 2, "WPABCD", "WP"},
      {"blanks inside the counted part belong to it", 3, "WP    ", "WP "},
      {"bytes are taken unchanged", 4, Text("\x00\r\n\xff  ", 6), Text("\x00\r\n\xff", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counted_value(CountedText{c.length, c.area}), c.expected);
  }
}

TEST(CountedText, StoringPadsWithBlanksAndNeverCountsPastTheArea) {
  struct Case {
    const char* name;
    std::size_t width;
    Text value;
    std::uint8_t length;
    Text area;
  };
  // The 300-byte value shows that the cut must come before the length is narrowed to a byte: 300
  // narrowed first would become 44 instead of 128.
  const Case cases[] = {
      {"short value", 6, "WP", 2, "WP    "},
      {"empty value", 6, "", 0, "      "},
      {"exact fit", 6, "N0CALL", 6, "N0CALL"},
      // The host BBS would read past the area if the length byte said 8.
      {"longer value is cut with its length byte", 6, "N0CALLXY", 6, "N0CALL"},
      {"longer than a length byte can count", 128, Text(300, 'Q'), 128, Text(128, 'Q')},
      {"blanks and control bytes stored as given", 10, Text("A \r\n\0", 5), 5,
       Text("A \r\n\0     ", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The field starts with a wrong length and an area full of 'x', so anything that store_counted
    // leaves unwritten makes the comparison fail.
    CountedText field{77, Text(c.width, 'x')};
    store_counted(field, c.value);
    EXPECT_EQ(field, (CountedText{c.length, c.area}));
  }
}

class IndexFileTest : public ::testing::Test {
 protected:
  // The file system is built on this object, so it must be declared first: it is then constructed
  // before `fs` and destroyed after it.
  MemoryFiles files;
  FileSystem fs{files};
};

TEST_F(IndexFileTest, CountsWholeRecordsOnly) {
  struct Case {
    std::size_t bytes;
    Real records;
  };
  // The sizes lie on both sides of a record boundary: 543 is one record and 271 spare bytes, so it
  // counts as 1, while 544 counts as 2.
  const Case cases[] = {{0, 0}, {271, 0}, {272, 1}, {543, 1}, {544, 2}, {545, 2}, {2720, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    files.put("BB\\MSGS.DAT", Text(c.bytes, 'x'));
    const FileHandle index = open_index_file(fs, "BB\\MSGS.DAT");
    EXPECT_EQ(index_record_count(fs, index), c.records);
    fs.close_all_files();
  }
}

// An index that is not there is a mistake, never an empty BBS: it fails and is not created.
TEST_F(IndexFileTest, MissingFileFailsAndIsNeverCreated) {
  // With BB present, the second case lacks only its file, while NODIR lacks its directory as well;
  // the two must fail with different codes.
  files.make_directory("BB");
  const struct {
    const char* name;
    int code;
  } cases[] = {{"MSGS.DAT", failure::file_not_found},
               {"BB\\MSGS.DAT", failure::file_not_found},
               {"NODIR\\MSGS.DAT", failure::path_not_found}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      open_index_file(fs, c.name);
      // Reached only when opening did not throw. It records the failure and lets the loop go on to
      // the next case.
      ADD_FAILURE() << "opened";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code(), c.code);
    }
    EXPECT_EQ(files.get(c.name), std::nullopt);
  }
}

TEST_F(IndexFileTest, RecordReadAndWrittenBackLeavesTheFileIdentical) {
  // Two and a half records: the partial tail must survive a rewrite of record 2 as well.
  const Text original = random_bytes(2 * 272 + 136, 7);
  files.put("MSGS.DAT", original);
  const FileHandle index = open_index_file(fs, "MSGS.DAT");
  // Record numbers start at 1, so record 2 takes up the bytes from 272 to 543.
  const IndexRecord r = read_index_record(fs, index, 2.0f);
  EXPECT_EQ(encode_index_record(r), original.substr(272, 272));
  write_index_record(fs, index, 2.0f, r);
  fs.close_all_files();
  EXPECT_EQ(files.get("MSGS.DAT"), original);
}

TEST_F(IndexFileTest, WritesOnlyTheNamedRecord) {
  const Text original = random_bytes(std::size_t{3} * 272, 11);
  files.put("MSGS.DAT", original);
  const FileHandle index = open_index_file(fs, "MSGS.DAT");
  IndexRecord r = read_index_record(fs, index, 2.0f);
  r.type = 'P';
  r.status = 0;
  r.status_ext = 0;
  store_counted(r.subject, "None found");
  write_index_record(fs, index, 2.0f, r);
  fs.close_all_files();

  Text expected = original;
  expected[272 + 2] = 'P';
  expected[272 + 3] = '\0';
  expected[272 + 4] = '\0';
  // The replaced stretch is the length byte and the 128-byte area: 1 + 10 + 118 = 129 bytes. Equal
  // sizes on both sides keep record 3 in its place.
  expected.replace(272 + 143, 129,
                   "\x0a"
                   "None found" +
                       Text(118, ' '));
  EXPECT_EQ(files.get("MSGS.DAT"), expected);
}

TEST_F(IndexFileTest, RecordNumberIsRoundedToTheNearestWholeRecord) {
  Text bytes;
  for (char c : {'a', 'b', 'c'}) bytes += Text(272, c);
  files.put("MSGS.DAT", bytes);
  const FileHandle index = open_index_file(fs, "MSGS.DAT");
  EXPECT_EQ(read_index_record(fs, index, 2.4f).type, 'b');
  EXPECT_EQ(read_index_record(fs, index, 2.5f).type, 'b');  // ties go to the even number
  // 2.6 rounds up to 3; cutting off the fraction would give record 2 here.
  EXPECT_EQ(read_index_record(fs, index, 2.6f).type, 'c');
  // Zero rounds to 0, and there is no record before record 1, so the read must fail.
  EXPECT_EQ(failure_code([&] { read_index_record(fs, index, 0.0f); }), failure::bad_record_number);
}

}  // namespace
}  // namespace kolpar
