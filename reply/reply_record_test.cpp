// The reply record: the three passes over the request's index record, checked byte by byte
// against a record whose uninterpreted bytes are random.
#include "reply/reply_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

const Text index_name = "BB\\MSGS.DAT";
const Text text_name = "BB\\MSG\\BB1234.MSG";
constexpr std::size_t record_size = 272;

Text random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Text out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// A counted field as the host stores it: the length byte, then the area.
Text counted(std::uint8_t length, const Text& area) {
  return Text(1, static_cast<char>(length)) + area;
}
// A value stored into a field of width w: cut or blank-padded, the length byte cut to w.
Text stored(std::size_t w, const Text& value) {
  const Text area = value.size() >= w ? value.substr(0, w) : value + Text(w - value.size(), ' ');
  return counted(static_cast<std::uint8_t>(value.size() < w ? value.size() : w), area);
}
Text little_endian32(std::int32_t n) {
  const auto u = static_cast<std::uint32_t>(n);
  Text out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
  return out;
}

ParmsConfig reply_parms() {
  ParmsConfig parms;
  parms.msg_file = index_name;
  parms.bb_sign = "Q0BBS";
  parms.bb_addr = "Q0BBS.XX";
  parms.bb_hier_addr = "#NORTH.REGION.COUNTRY.CONTINENTS";  // 32 characters: fills the area
  parms.bid_sign = "Q0BBS";
  return parms;
}

struct Case {
  const char* name;
  Text from_call;  // length byte and 6-byte area
  Text from_bbs;   // length byte and 10-byte area
  Text bb_sign;
  Text status_text;
  std::int32_t text_size;
  bool local;  // the reply's AT is to be empty
  Text to_call, sender_bbs;
};

// The request record: random bytes, with the sender's fields of the case.
Text request_record(const Case& c, unsigned seed) {
  Text r = random_bytes(record_size, seed);
  r.replace(0, 2, Text("\xD2\x04", 2));  // message 1234
  r.replace(60, 7, c.from_call);
  r.replace(67, 11, c.from_bbs);
  r.replace(78, 33, counted(9, "#SOUTH.XX" + random_bytes(23, seed + 1)));
  return r;
}

// What the record is to hold after the given number of passes, built from the layout alone.
Text expected_reply(const Text& request, const ParmsConfig& parms, const Case& c, int passes) {
  Text r = request;
  r[2] = 'P';
  r[3] = '\0';
  r[4] = '\0';
  r.replace(9, 7, request.substr(60, 7));
  r.replace(16, 11, c.local ? counted(0, "NONER     ") : request.substr(67, 11));
  r.replace(27, 33, request.substr(78, 33));
  r.replace(60, 7, stored(6, c.bb_sign));
  r.replace(67, 11, stored(10, parms.bb_addr));
  r.replace(78, 33, stored(32, parms.bb_hier_addr));
  if (passes >= 2) {
    r.replace(122, 13, stored(12, "1234_" + parms.bid_sign));
    r.replace(143, 129, stored(128, c.status_text == "OK" ? "Wpage reply " : c.status_text));
  }
  if (passes >= 3) r.replace(5, 4, little_endian32(c.text_size));
  return r;
}

struct ReplyFixture {
  MemoryFiles files;
  FileSystem fs{files};
  ParmsConfig parms = reply_parms();
  RequestState request;
  Text first = random_bytes(record_size, 11);
  Text third = random_bytes(record_size, 33);
  Text original;

  explicit ReplyFixture(const Case& c) {
    parms.bb_sign = c.bb_sign;
    original = request_record(c, 22);
    files.put(index_name, first + original + third);
    files.put(text_name, Text(static_cast<std::size_t>(c.text_size), 'r'));
    request.number = 1234;
    request.number_text = "1234";
    request.subject = "QUERY";
    request.text_file_name = text_name;
    request.status_text = c.status_text;
  }
  Text record(int n) const {
    return files.get(index_name)
        .value()
        .substr(static_cast<std::size_t>(n - 1) * record_size, record_size);
  }
};

const std::vector<Case> cases = {
    {"sender at another BBS", counted(6, "N0CALL"), counted(5, "Q2BBS\x01\x02\x03\x04\x05"),
     "Q0BBS", "OK", 40000, false, "N0CALL", "Q2BBS"},
    {"sender of this BBS gets an empty AT", counted(6, "N0CALL"),
     counted(5, Text("Q0BBS\0\0xyz", 10)), "Q0BBS", "OK", 812, true, "N0CALL", "Q0BBS"},
    {"this BBS in other letter case is another BBS", counted(6, "N0CALL"), counted(5, "q0bbs     "),
     "Q0BBS", "OK", 812, false, "N0CALL", "q0bbs"},
    {"a trailing blank in the counted part is another BBS", counted(6, "N0CALL"),
     counted(6, "Q0BBS     "), "Q0BBS", "OK", 812, false, "N0CALL", "Q0BBS "},
    {"an empty AT is copied with its area", counted(6, "N0CALL"), counted(0, "Q0BBS*****"), "Q0BBS",
     "OK", 812, false, "N0CALL", ""},
    {"the area behind the counted part moves too", counted(4, "K9ABzz"), counted(5, "Q2BBS....."),
     "Q0BBS", "OK", 812, false, "K9AB", "Q2BBS"},
    {"a query without text", counted(6, "N0CALL"), counted(5, "Q2BBS     "), "Q0BBS", "None found",
     77, false, "N0CALL", "Q2BBS"},
    {"a sign longer than its area is cut", counted(6, "N0CALL"), counted(5, "Q2BBS     "),
     "Q0BBSXYZ", "OK", 812, false, "N0CALL", "Q2BBS"},
};

TEST(MakeReplyRecord, RewritesTheRequestRecordIntoTheReply) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyFixture fixture(c);
    const ReplyLogValues values =
        make_reply_record(fixture.fs, fixture.parms, fixture.request, 2.0f);

    EXPECT_EQ(fixture.record(2), expected_reply(fixture.original, fixture.parms, c, 3));
    EXPECT_EQ(fixture.record(1), fixture.first);
    EXPECT_EQ(fixture.record(3), fixture.third);
    EXPECT_EQ(fixture.files.open_count(), 0);

    EXPECT_EQ(values.to_call, c.to_call);
    EXPECT_EQ(values.to_hier, "#SOUTH.XX");
    EXPECT_EQ(values.sender_bbs, c.sender_bbs);
    EXPECT_EQ(values.subject, "QUERY");
    EXPECT_EQ(values.status_text, c.status_text);
  }
}

TEST(MakeReplyRecord, FieldsOfTheReplyAsTheHostReadsThem) {
  ReplyFixture fixture(cases[0]);
  make_reply_record(fixture.fs, fixture.parms, fixture.request, 2.0f);
  const Text r = fixture.record(2);
  EXPECT_EQ(r.substr(5, 4), Text("\x40\x9C\x00\x00", 4));  // 40000
  EXPECT_EQ(r.substr(122, 11), Text("\x0A") + "1234_Q0BBS");
  EXPECT_EQ(r.substr(143, 129), Text("\x0C") + "Wpage reply " + Text(116, ' '));
  EXPECT_EQ(r.substr(78, 33), Text("\x20") + "#NORTH.REGION.COUNTRY.CONTINENTS");
  EXPECT_EQ(r.substr(111, 11), fixture.original.substr(111, 11));
  EXPECT_EQ(r.substr(135, 8), fixture.original.substr(135, 8));
}

TEST(MakeReplyRecord, AFailureAfterTheFirstPassLeavesTheRecordReaddressed) {
  const Case& c = cases[0];
  ReplyFixture fixture(c);
  // The first record write succeeds, the second (pass 2) meets a full disk.
  fixture.files.fail_on(FileOp::write, "MSGS.DAT", failure::disk_full, 1);
  EXPECT_EQ(
      failure_code([&] { make_reply_record(fixture.fs, fixture.parms, fixture.request, 2.0f); }),
      failure::disk_full);
  EXPECT_EQ(fixture.record(2), expected_reply(fixture.original, fixture.parms, c, 1));
}

TEST(MakeReplyRecord, AFailureOfTheTextFileLeavesTheSizeAsItWas) {
  const Case& c = cases[0];
  ReplyFixture fixture(c);
  fixture.files.fail_on(FileOp::open, "BB1234.MSG", failure::permission_denied);
  EXPECT_EQ(
      failure_code([&] { make_reply_record(fixture.fs, fixture.parms, fixture.request, 2.0f); }),
      failure::permission_denied);
  EXPECT_EQ(fixture.record(2), expected_reply(fixture.original, fixture.parms, c, 2));
}

}  // namespace
}  // namespace kolpar
