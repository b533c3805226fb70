// Request selection: the status test, the number and sender, the addressing and the subject,
// over an index file of two records in memory (record 1 is a filler, record 2 the case).
#include "store/selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/failure.h"
#include "core/files.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// What a test record holds; a length of -1 keeps the one that storing the value gives.
struct RecordFields {
  // The defaults make a valid request: status 0, TO "WP", no AT and an empty subject, which is
  // answered as "Query". A case names only the fields that it changes. Designated initializers
  // must follow the order of declaration, so moving a field here can stop cases from compiling.
  std::uint8_t status = 0;
  std::uint16_t number = 1234;
  Text to = "WP";
  int to_length = -1;
  Text at = {};
  int at_length = -1;
  Text from = "N0CALL";
  Text subject = {};
  int subject_length = -1;
};

// Each value is stored first and its length byte overwritten afterwards, because storing sets the
// length. This builds records whose area holds more or less than the length byte says, such as
// "WPABCD" with length 2.
Text record_bytes(const RecordFields& s) {
  IndexRecord r;
  // Numbers above 32767 become negative in the signed field, 65535 turning into -1, but the two
  // stored bytes are the same.
  r.number = static_cast<std::int16_t>(s.number);
  r.status = s.status;
  store_counted(r.to_call, s.to);
  if (s.to_length >= 0) r.to_call.length = static_cast<std::uint8_t>(s.to_length);
  store_counted(r.to_bbs, s.at);
  if (s.at_length >= 0) r.to_bbs.length = static_cast<std::uint8_t>(s.at_length);
  store_counted(r.from_call, s.from);
  store_counted(r.subject, s.subject);
  if (s.subject_length >= 0) r.subject.length = static_cast<std::uint8_t>(s.subject_length);
  return encode_index_record(r);
}

// The first value means that read_candidate returned nothing, the second that classify_candidate
// refused the record. The other two are accepted requests, told apart by update_form.
enum class Outcome { passed_over, not_request, query, update };

class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    parms.msg_file = "BB\\MSGS.DAT";
    // The sign must be in upper case: selection folds only the record's AT before comparing, so a
    // lower-case sign here would match no record.
    parms.bb_sign = "N0BBS";
  }

  // The filler is exactly one record long, which makes the case record 2. A wrong record offset
  // would read 'x' as the status, which is above 33.
  void put_index(const RecordFields& s) {
    files.put(parms.msg_file, Text(272, 'x') + record_bytes(s));
  }

  // Runs both steps in the order that the scan uses. After a passed-over record the index is still
  // open, because only classification closes it, so the caller has to close the files.
  Outcome select(const RecordFields& s) {
    put_index(s);
    const std::optional<Candidate> candidate = read_candidate(fs, parms, 2.0f, request);
    if (!candidate) return Outcome::passed_over;
    if (!classify_candidate(fs, parms, *candidate, request)) return Outcome::not_request;
    return request.update_form ? Outcome::update : Outcome::query;
  }

  MemoryFiles files;
  FileSystem fs{files};
  ParmsConfig parms;
  RequestState request;
};

TEST_F(SelectionTest, ClassifiesByStatusAddressingAndSubject) {
  struct Case {
    const char* name;
    RecordFields fields;
    Outcome outcome;
    // Compared only for accepted requests, so the cases that are refused leave it empty.
    Text subject = {};
    Text callsign = {};
  };
  // Traced examples: AT "N0BBS" with length 20 gives all 10 bytes of the area, blanks included,
  // and no longer equals the 5-byte sign. The subject "I   n0 call  " is upper-cased, then taken
  // from its third character and trimmed at both ends, which leaves "N0 CALL" with its inner
  // blank.
  const Case cases[] = {
      {"status 0", {.status = 0}, Outcome::query, "Query"},
      {"status 32", {.status = 32}, Outcome::query, "Query"},
      {"status 33", {.status = 33}, Outcome::query, "Query"},
      {"status 34 is passed over", {.status = 34}, Outcome::passed_over},
      {"status 255 is passed over", {.status = 255}, Outcome::passed_over},

      {"AT of this BBS", {.at = "N0BBS"}, Outcome::query, "Query"},
      {"AT in lower case", {.at = "n0bbs"}, Outcome::query, "Query"},
      {"AT length 0 with another sign in the area",
       {.at = "K1XYZ", .at_length = 0},
       Outcome::query,
       "Query"},
      {"AT of another BBS", {.at = "K1XYZ"}, Outcome::not_request},
      {"AT with a counted trailing blank", {.at = "N0BBS "}, Outcome::not_request},
      {"AT length above the width reads the whole area",
       {.at = "N0BBS", .at_length = 20},
       Outcome::not_request},

      {"TO lower case wp", {.to = "wp"}, Outcome::query, "Query"},
      {"TO mixed case Wpage", {.to = "Wpage"}, Outcome::query, "Query"},
      {"TO reqwp", {.to = "reqwp"}, Outcome::query, "Query"},
      {"TO WP with a counted blank", {.to = "WP "}, Outcome::not_request},
      {"TO WP with letters behind", {.to = "WPX"}, Outcome::not_request},
      {"TO REQWPS", {.to = "REQWPS"}, Outcome::not_request},
      {"TO WP counted, other letters behind",
       {.to = "WPABCD", .to_length = 2},
       Outcome::query,
       "Query"},
      {"TO WPAGE with length above the width keeps its blank",
       {.to = "WPAGE", .to_length = 9},
       Outcome::not_request},
      {"TO another callsign", {.to = "N0CALL"}, Outcome::not_request},

      {"empty subject", {.subject = ""}, Outcome::query, "Query"},
      {"subject length 0 over a stored text",
       {.subject = "I N0CALL", .subject_length = 0},
       Outcome::query,
       "Query"},
      {"lower-case update form", {.subject = "i n0call"}, Outcome::update, "I N0CALL", "N0CALL"},
      {"update form trimmed of blanks only",
       {.subject = "I   n0 call  "},
       Outcome::update,
       "I   N0 CALL  ",
       "N0 CALL"},
      {"update form of blanks only", {.subject = "I    "}, Outcome::update, "I    ", ""},
      {"update form keeps control bytes",
       {.subject = "I \tK1ABC\r\n"},
       Outcome::update,
       "I \tK1ABC\r\n",
       "\tK1ABC\r\n"},
      {"a lone I", {.subject = "I"}, Outcome::not_request},
      {"I without its blank", {.subject = "IN0CALL"}, Outcome::not_request},
      {"q query", {.subject = "q n0call please"}, Outcome::query, "Q N0CALL PLEASE"},
      {"Q alone", {.subject = "Q"}, Outcome::query, "Q"},
      {"leading blank before the Q", {.subject = " Q"}, Outcome::not_request},
      {"other subject", {.subject = "Hello"}, Outcome::not_request},
      {"the network's update message", {.subject = "WP Update"}, Outcome::not_request},
      {"an update message with blanks around", {.subject = " wp update "}, Outcome::not_request},
      {"query with NUL, CR, LF and high bytes",
       {.subject = Text("q\0\r\n\xe9z\xff", 7)},
       Outcome::query,
       Text("Q\0\r\n\xe9Z\xff", 7)},
      {"high byte first", {.subject = "\xffQ"}, Outcome::not_request},
      {"NUL first", {.subject = Text("\0Q", 2)}, Outcome::not_request},
      {"subject length 255 gives the whole area",
       {.subject = "qrz", .subject_length = 255},
       Outcome::query,
       "QRZ" + Text(125, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty request, so a subject or callsign left by the case before cannot make
    // this one pass.
    request = RequestState{};
    const Outcome outcome = select(c.fields);
    EXPECT_EQ(outcome, c.outcome);
    // A refused record may still have changed the request: "Hello" is stored as "HELLO" before the
    // subject test turns it down. The fields therefore mean something only after acceptance.
    if (c.outcome == Outcome::query || c.outcome == Outcome::update) {
      EXPECT_EQ(request.subject, c.subject);
      EXPECT_EQ(request.update_callsign, c.callsign);
    }
    // Closes the index that a passed-over case leaves open, before the next case puts a new file
    // under the same name.
    fs.close_all_files();
  }
}

TEST_F(SelectionTest, CandidateCarriesNumberAndSenderAsStored) {
  struct Case {
    std::uint16_t number;
    Text number_text;
  };
  // 65535 fills all five places of the digit buffer, and 0 must still give one digit rather than
  // an empty text.
  const Case cases[] = {
      {65535, "65535"}, {32768, "32768"}, {256, "256"}, {0, "0"}, {1234, "1234"}, {7, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number_text);
    // The TO of another callsign shows that number and sender are taken before addressing.
    put_index({.number = c.number, .to = "N0CALL", .from = "n0Abc"});
    const std::optional<Candidate> candidate = read_candidate(fs, parms, 2.0f, request);
    // Stops the test here if there is no candidate.
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(request.number, c.number);
    EXPECT_EQ(request.number_text, c.number_text);
    EXPECT_EQ(request.from, "n0Abc");
  }
}

TEST_F(SelectionTest, PassedOverRecordLeavesTheRequestUntouched) {
  request.number = 99;
  request.number_text = "99";
  request.from = "K1ABC";
  // Status 34 is the lowest value that is passed over. The number and sender differ from those set
  // above, so taking either of them would show.
  put_index({.status = 34, .number = 5000, .from = "N0CALL"});
  EXPECT_FALSE(read_candidate(fs, parms, 2.0f, request).has_value());
  EXPECT_EQ(request.number, 99);
  EXPECT_EQ(request.number_text, "99");
  EXPECT_EQ(request.from, "K1ABC");
}

TEST_F(SelectionTest, IndexIsOpenedAfreshAndClosedByClassification) {
  put_index({});
  // Whatever the previous step left open is closed before the index is opened.
  fs.open_file("OTHER.TXT", FileMode::write);
  const std::optional<Candidate> candidate = read_candidate(fs, parms, 2.0f, request);
  ASSERT_TRUE(candidate.has_value());
  // The one open file is the index: OTHER.TXT was closed by read_candidate, which closes
  // everything before it opens.
  EXPECT_EQ(files.open_count(), 1);
  EXPECT_TRUE(classify_candidate(fs, parms, *candidate, request));
  EXPECT_EQ(files.open_count(), 0);

  // The second way out of classification: a refusal by TO returns early and has to close the index
  // too.
  put_index({.to = "N0CALL"});
  const std::optional<Candidate> other = read_candidate(fs, parms, 2.0f, request);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(classify_candidate(fs, parms, *other, request));
  EXPECT_EQ(files.open_count(), 0);
}

TEST_F(SelectionTest, ExaminingARecordCostsAnOpenAReadAndAClose) {
  // A request, a record for someone else and one passed over by its status: each is opened,
  // read and closed, and nothing more (the passed-over one is closed by the next step).
  files.put(parms.msg_file, Text(272, 'x') + record_bytes({.status = 34}) +
                                record_bytes({.to = "ALL"}) + record_bytes({}));
  // Operations logged before this point belong to the setup, so the comparison starts behind them.
  const std::size_t before = files.operations().size();
  // Goes from the last record to the first: 4 is a request, 3 is addressed to someone else and 2
  // has status 34.
  for (const Real n : {4.0f, 3.0f, 2.0f}) {
    const std::optional<Candidate> candidate = read_candidate(fs, parms, n, request);
    if (candidate) classify_candidate(fs, parms, *candidate, request);
  }
  // Record 2 is examined last and no later read_candidate call closes its index, so its close has
  // to come from here.
  fs.close_all_files();
  std::vector<FileOp> calls;
  for (std::size_t i = before; i < files.operations().size(); ++i) {
    calls.push_back(files.operations()[i].op);
  }
  const std::vector<FileOp> one = {FileOp::open, FileOp::read, FileOp::close};
  std::vector<FileOp> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
  // The order counts as well as the number of calls: a second open before the close, or an extra
  // read, breaks the pattern.
  EXPECT_EQ(calls, three);
}

TEST_F(SelectionTest, IndexFailuresReachTheCaller) {
  put_index({});
  // Only reading fails, so the index has already been opened when the error is raised; it must
  // come through with its own code.
  files.fail_on(FileOp::read, "MSGS.DAT", failure::device_io_error);
  EXPECT_EQ(failure_code([&] { read_candidate(fs, parms, 2.0f, request); }),
            failure::device_io_error);

  // Here opening itself fails, before any read, so the read failure arranged above plays no part
  // in the result.
  parms.msg_file = "NODIR\\MSGS.DAT";
  EXPECT_EQ(failure_code([&] { read_candidate(fs, parms, 2.0f, request); }),
            failure::path_not_found);
}

}  // namespace
}  // namespace kolpar
