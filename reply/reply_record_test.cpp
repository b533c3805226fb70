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
  ParmsConfig parms = reply_parms();
  RequestState request;
  Text original;
  Text status_text;
  std::int32_t text_size;

  explicit ReplyFixture(const Case& c) : status_text(c.status_text), text_size(c.text_size) {
    parms.bb_sign = c.bb_sign;
    original = request_record(c, 22);
    request.number = 1234;
    request.number_text = "1234";
    request.subject = "QUERY";
    request.text_file_name = text_name;
  }
  ReplyRecord reply() const {
    return make_reply_record(decode_index_record(original), parms, request, status_text, text_size);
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
    const ReplyRecord reply = fixture.reply();

    EXPECT_EQ(encode_index_record(reply.record),
              expected_reply(fixture.original, fixture.parms, c, 3));
    const ReplyLogValues& values = reply.values;
    EXPECT_EQ(values.to_call, c.to_call);
    EXPECT_EQ(values.to_hier, "#SOUTH.XX");
    EXPECT_EQ(values.sender_bbs, c.sender_bbs);
    EXPECT_EQ(values.subject, "QUERY");
    EXPECT_EQ(values.status_text, c.status_text);
  }
}

TEST(MakeReplyRecord, FieldsOfTheReplyAsTheHostReadsThem) {
  ReplyFixture fixture(cases[0]);
  const Text r = encode_index_record(fixture.reply().record);
  EXPECT_EQ(r.substr(5, 4), Text("\x40\x9C\x00\x00", 4));  // 40000
  EXPECT_EQ(r.substr(122, 11), Text("\x0A") + "1234_Q0BBS");
  EXPECT_EQ(r.substr(143, 129), Text("\x0C") + "Wpage reply " + Text(116, ' '));
  EXPECT_EQ(r.substr(78, 33), Text("\x20") + "#NORTH.REGION.COUNTRY.CONTINENTS");
  EXPECT_EQ(r.substr(111, 11), fixture.original.substr(111, 11));
  EXPECT_EQ(r.substr(135, 8), fixture.original.substr(135, 8));
}

// Pass 1 readdresses, pass 2 adds subject and identifier, pass 3 the size; each writes fixed
// values, so one repeated after a stop changes nothing.
TEST(MakeReplyRecord, EachPassWritesItsOwnFieldsAndIsSafeToRepeat) {
  const Case& c = cases[0];
  ReplyFixture fixture(c);
  const IndexRecord reply = fixture.reply().record;
  IndexRecord record = decode_index_record(fixture.original);
  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    apply_reply_pass(record, reply, pass);
    EXPECT_EQ(encode_index_record(record),
              expected_reply(fixture.original, fixture.parms, c, pass));
  }
  for (int pass = 1; pass <= 3; ++pass) apply_reply_pass(record, reply, pass);
  EXPECT_EQ(encode_index_record(record), expected_reply(fixture.original, fixture.parms, c, 3));
}

}  // namespace
}  // namespace kolpar
