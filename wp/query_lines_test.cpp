// Query lines and the callsign check: which lines give callsigns, what is counted, and how a
// request ends (answered or abandoned).
#include "wp/query_lines.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

TEST(ParseQueryLineTest, DroppedInvalidOrCallsign) {
  struct Row {
    const char* label;
    Text line;
    LineKind kind;
    Text callsign;
  };
  const Row rows[] = {
      {"empty", "", LineKind::dropped, ""},
      {"blanks only", "    ", LineKind::dropped, ""},
      {"routing line", "R:930101/1200Z @:N0BBS.#MN.USA", LineKind::dropped, ""},
      {"lower-case routing line after blanks", "   r:930101 @:K1BBS", LineKind::dropped, ""},
      {"R: alone", "R:", LineKind::dropped, ""},
      {"R and blank before the colon", "R :1", LineKind::invalid, ""},
      {"plain callsign", "N0CALL", LineKind::callsign, "N0CALL"},
      {"blanks around, lower case", "  n0call  ", LineKind::callsign, "N0CALL"},
      {"question mark, blank, callsign", "? n0call", LineKind::callsign, "N0CALL"},
      {"question mark then callsign", "?N0CALL", LineKind::callsign, "N0CALL"},
      {"only the first question mark goes", "??N0CALL", LineKind::callsign, "?N0CALL"},
      {"question mark alone", "?", LineKind::invalid, ""},
      {"question mark and blanks", "  ?   ", LineKind::invalid, ""},
      {"question mark before a routing line", "?R:1", LineKind::callsign, "R:1"},
      {"second question mark is a word", "? ? N0CALL", LineKind::invalid, ""},
      {"words without digits", "HELLO THERE", LineKind::invalid, ""},
      {"first word decides", "73 DE N0CALL", LineKind::callsign, "73"},
      {"letters first, callsign later", "HELLO N0CALL", LineKind::invalid, ""},
      {"digit anywhere in the word", "abc1", LineKind::callsign, "ABC1"},
      {"a tab does not separate", "N0CALL\tK1ABC X", LineKind::callsign, "N0CALL\tK1ABC"},
      {"a leading tab stays", "\tN0CALL", LineKind::callsign, "\tN0CALL"},
      {"only a-z are upper-cased", "n0\xe9", LineKind::callsign, "N0\xe9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const QueryLine query = parse_query_line(row.line);
    EXPECT_EQ(query.kind, row.kind);
    EXPECT_EQ(query.callsign, row.callsign);
  }
}

const Text text_name = "C:\\MSG\\BB1234.MSG";

// The outcomes of a request, one a line: "found K1ABC ANN" (with the entry's callsign and name),
// "not found W1AW", "rejected ABC", "refused W1AW. 64" (with the refusal's failure number).
Text outcomes(const Answer& answer) {
  Text out;
  for (const CallsignOutcome& o : answer.outcomes) {
    switch (o.kind) {
      case OutcomeKind::found:
        out += "found " + o.entry.callsign + " " + o.entry.name + "\n";
        break;
      case OutcomeKind::not_found:
        out += "not found " + o.callsign + "\n";
        break;
      case OutcomeKind::rejected:
        out += "rejected " + o.callsign + "\n";
        break;
      case OutcomeKind::refused:
        out += "refused " + o.callsign + " " + std::to_string(o.failure) + "\n";
        break;
    }
  }
  return out;
}

// A message text and a WP directory in memory; the run has counted 5 callsigns before.
class AnswerQueriesTest : public ::testing::Test {
 protected:
  AnswerQueriesTest() {
    parms.bbwpag_dir = "C:\\WP\\";
    parms.fwd_wp_to_bbs = "N0BBS";
    files.make_directory("C:\\WP");
    files.make_directory("C:\\MSG");
    files.put("C:\\WP\\0C.WP", "C~K1ABC N~ANN\r\n");
    files.put("C:\\WP\\0L.WP", "C~N0CALL N~JOE\r\nC~N0 CALL N~BLANK\r\n");
    request.text_file_name = text_name;
  }

  QueryResult answer(const Text& text) {
    files.put(text_name, text);
    answered = Answer{};
    return answer_queries(fs, parms, request, answered, query_count);
  }

  MemoryFiles files;
  FileSystem fs{files};
  ParmsConfig parms;
  RequestState request;
  Answer answered;
  std::int16_t query_count = 5;
};

TEST_F(AnswerQueriesTest, RoutingLinesDroppedInvalidLineCountedCallsignForwarded) {
  EXPECT_EQ(answer("R:930101/1200Z @:N0BBS.#MN.USA #:123\r\nR:930101/1100Z @:K1BBS\r\n"
                   "W1AW\r\nHELLO\r\n"),
            QueryResult::answered);
  EXPECT_EQ(answered.invalid_lines, 1);
  EXPECT_EQ(query_count, 6);
  EXPECT_EQ(outcomes(answered), "not found W1AW\n");
  // The missing 0W.WP left nothing behind; the text was only read.
  EXPECT_FALSE(files.exists("C:\\WP\\0W.WP"));
  EXPECT_EQ(files.get(text_name),
            "R:930101/1200Z @:N0BBS.#MN.USA #:123\r\nR:930101/1100Z @:K1BBS\r\n"
            "W1AW\r\nHELLO\r\n");
  EXPECT_EQ(files.open_count(), 0);
}

TEST_F(AnswerQueriesTest, EveryKindOfLineInOrder) {
  files.fail_on(FileOp::open, "0X.WP", failure::path_file_access_error);
  EXPECT_EQ(answer("\r\n   \r\n  r: x\r\n? k1abc\r\nHELLO THERE\r\n?\r\nW1AW.\r\nW1AX\r\n"
                   "73 DE N0CALL\r\nn0call and more\r\n"),
            QueryResult::answered);
  // K1ABC found, two invalid lines, W1AW. and W1AX refused (the run passes them over), 73
  // forwarded, N0CALL found.
  EXPECT_EQ(answered.invalid_lines, 2);
  EXPECT_EQ(query_count, 10);
  EXPECT_EQ(outcomes(answered),
            "found K1ABC ANN\nrefused W1AW. 64\nrefused W1AX 75\nnot found 73\nfound N0CALL JOE\n");
  EXPECT_EQ(files.open_count(), 0);
}

TEST_F(AnswerQueriesTest, TextWithoutQueryLinesGivesNothing) {
  for (const Text text : {"R:1 @:N0BBS\r\n\r\n   \r\nr:2\r\n", "", "\r\n"}) {
    SCOPED_TRACE(text);
    request = RequestState{};
    request.text_file_name = text_name;
    query_count = 5;
    EXPECT_EQ(answer(text), QueryResult::answered);
    EXPECT_EQ(answered.invalid_lines, 0);
    EXPECT_EQ(query_count, 5);
    EXPECT_EQ(outcomes(answered), "");
    EXPECT_EQ(files.open_count(), 0);
  }
}

TEST_F(AnswerQueriesTest, AbandonStopsAtOnceAndIsCounted) {
  EXPECT_EQ(answer("W1AW\r\nN0CALL/P\r\nK1ABC\r\nHELLO\r\n"), QueryResult::no_group);
  EXPECT_EQ(answered.abandoned_at, "N0CALL/P");
  EXPECT_EQ(query_count, 7);                          // W1AW and the one that abandoned
  EXPECT_EQ(outcomes(answered), "not found W1AW\n");  // K1ABC never looked up
  EXPECT_EQ(answered.invalid_lines, 0);               // HELLO never read
  EXPECT_EQ(files.open_count(), 0);
}

TEST_F(AnswerQueriesTest, UpdateFormLooksUpItsOneCallsignWithoutReadingTheText) {
  // No message text exists: reading it would fail.
  request.update_form = true;
  struct Row {
    const char* label;
    Text callsign;
    QueryResult result;
    int counted;
    Text outcomes;
  };
  const Row rows[] = {
      {"found", "N0CALL", QueryResult::answered, 1, "found N0CALL JOE\n"},
      // The entry's callsign is its first word; the outcome keeps the callsign looked up.
      {"blanks inside are part of it", "N0 CALL", QueryResult::answered, 1, "found N0 BLANK\n"},
      {"no digit: rejected, not counted", "ABC", QueryResult::answered, 0, "rejected ABC\n"},
      {"empty: rejected", "", QueryResult::answered, 0, "rejected \n"},
      {"abandons", "N0CALL/P", QueryResult::no_group, 1, ""},
      {"cannot name a file: refused", "N0CALL/", QueryResult::answered, 1, "refused N0CALL/ 64\n"},
      // Rejected, it would begin a line "/EX" of the reply that the host forwards.
      {"no digit and a \"/\" first: skipped", "/EX", QueryResult::answered, 0, "refused /EX 64\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    request.update_callsign = row.callsign;
    query_count = 5;
    answered = Answer{};
    EXPECT_EQ(answer_queries(fs, parms, request, answered, query_count), row.result);
    EXPECT_EQ(query_count, 5 + row.counted);
    EXPECT_EQ(outcomes(answered), row.outcomes);
    EXPECT_EQ(answered.invalid_lines, 0);
    EXPECT_EQ(files.open_count(), 0);
  }
  EXPECT_FALSE(files.exists(text_name));
}

// The run's count of queries is only shown: it stops at 32767 and the request is answered.
TEST_F(AnswerQueriesTest, TheQueryCountStopsAt32767) {
  query_count = 32766;
  EXPECT_EQ(answer("K1ABC\r\nW1AW\r\nN0CALL\r\n"), QueryResult::answered);
  EXPECT_EQ(query_count, 32767);
  EXPECT_EQ(outcomes(answered), "found K1ABC ANN\nnot found W1AW\nfound N0CALL JOE\n");
}

TEST_F(AnswerQueriesTest, FailuresReachTheCaller) {
  // A missing message text.
  EXPECT_EQ(failure_code([&] { answer_queries(fs, parms, request, answered, query_count); }),
            failure::file_not_found);

  // A WP file too large for one text: the callsign was counted, nothing stays open.
  files.put("C:\\WP\\0W.WP", Text(32768, 'x'));
  EXPECT_EQ(failure_code([&] { answer("K1ABC\r\nW1AW\r\n"); }), failure::overflow);
  EXPECT_EQ(query_count, 7);
  EXPECT_EQ(files.open_count(), 0);
}

// The reply text is measured as the callsigns are answered: the entry that would make it pass
// 32767 bytes abandons the request there, counted and looked up, and no later callsign is.
TEST_F(AnswerQueriesTest, TheEntryThatWouldPass32767BytesAbandonsTheRequestThere) {
  // A not-found entry takes 46 bytes and its callsign ("W1AW": 50); 654 of them take 32700.
  Text lines;
  for (int i = 0; i < 654; ++i) lines += "W1AW\r\n";
  struct Row {
    const char* label;
    Text rest;  // the lines after the 654
    QueryResult result;
    std::size_t outcomes;
    Text abandoned_at;
  };
  const Text fills = "W1AW" + Text(17, 'X');   // 67 bytes: the text is 32767 bytes
  const Text passes = "W1AW" + Text(18, 'X');  // 68 bytes
  const Row rows[] = {
      {"an entry that fills the text", fills + "\r\n", QueryResult::answered, 655, ""},
      {"an entry that would pass it", passes + "\r\nK1ABC\r\n", QueryResult::reply_too_long, 654,
       passes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    query_count = 0;
    EXPECT_EQ(answer(lines + row.rest), row.result);
    EXPECT_EQ(answered.outcomes.size(), row.outcomes);
    EXPECT_EQ(query_count, 655) << "counted up to the entry, and K1ABC not looked up";
    EXPECT_EQ(answered.abandoned_at, row.abandoned_at);
    EXPECT_EQ(files.open_count(), 0);
  }
}

// The count of invalid lines is 16-bit: a text with more invalid lines than it holds is
// abandoned, with nothing read after the line that would pass the count.
TEST_F(AnswerQueriesTest, MoreInvalidLinesThanTheCountHoldsAbandon) {
  files.put(text_name, "HELLO\r\nK1ABC\r\nTHERE\r\nN0CALL\r\n");
  Answer full;
  full.invalid_lines = 32766;
  EXPECT_EQ(answer_queries(fs, parms, request, full, query_count),
            QueryResult::too_many_invalid_lines);
  EXPECT_EQ(full.invalid_lines, 32767);
  EXPECT_EQ(query_count, 6) << "K1ABC before the line that passes the count";
  EXPECT_EQ(outcomes(full), "found K1ABC ANN\n");
  EXPECT_EQ(files.open_count(), 0);
}

}  // namespace
}  // namespace kolpar
