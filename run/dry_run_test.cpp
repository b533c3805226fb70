// -v and the dry run over a BBS directory: what -v says of each request once it is applied, and
// that a dry run says the same of every request it would answer, changes no file, completes no
// journal and ends as the run would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "platform/test_support.h"
#include "run/driver.h"
#include "run/journal.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::Bbs;
using testing::crlf_lines;
using testing::default_parms;
using testing::Message;

// How a dry run over the fixture ended, and what it said.
struct DryOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

DryOutcome dry_run(Bbs& bbs, const std::string& tail = "") {
  std::ostringstream out;
  std::ostringstream err;
  DryOutcome o;
  o.status = run_kolpar(tail, bbs.memory, bbs.screen, bbs.clock, err,
                        RunOptions{.verbose = false, .dry_run = true}, &out);
  o.out = out.str();
  o.err = err.str();
  return o;
}

int verbose_run(Bbs& bbs) {
  return run_kolpar("", bbs.memory, bbs.screen, bbs.clock, bbs.errors,
                    RunOptions{.verbose = true, .dry_run = false});
}

// Every file of the memory door with its bytes.
std::vector<std::pair<Text, Text>> files_of(const Bbs& bbs) {
  std::vector<std::pair<Text, Text>> files;
  for (const Text& name : bbs.memory.names()) files.emplace_back(name, *bbs.memory.get(name));
  return files;
}

// The dry run's lines of requests, as -v says them once they are answered.
std::string as_verbose(const std::string& dry_lines) {
  std::string lines;
  std::istringstream in(dry_lines);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(": would be answered, ");
    if (at == std::string::npos) continue;
    lines += "Kolpar: " + line.substr(0, at) + ": answered, " + line.substr(at + 21) + "\n";
  }
  return lines;
}

// Requests of every outcome: found and forwarded (one through a WP file under 4 bytes, which a
// run deletes), skipped, abandoned, the update form, no text; a sender with a control byte.
void fill(Bbs& bbs) {
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\0L.WP", crlf_lines({"C~N0CALL Q~Q0BBS N~Pat"}));
  bbs.put("WP\\0C.WP", "ab");
  bbs.index({Message{100, "WP", "", "Q0ABC", "Q"}, Message{101, "WP", "", "Q1ABC", "I Q9NONE"},
             Message{102}, Message{103, "WP", "", "Q6\tX"}, Message{104}});
  bbs.text(102, crlf_lines({"N0CALL", "N0CALL/P"}));
  bbs.text(103, crlf_lines({"Q1AB."}));
  bbs.text(104, crlf_lines({"N0CALL", "Q2XYZ", "Q1ABC", "HELLO"}));
}

const char* const fixture_lines =
    "message 104 from Q1ABC: would be answered, 1 found, 2 forwarded, 0 skipped\n"
    "message 103 from Q6\\x09X: would be answered, 0 found, 0 forwarded, 1 skipped\n"
    "message 102 from Q1ABC: would not be answered: callsign N0CALL/P belongs to no WP file group\n"
    "message 101 from Q1ABC: would be answered, 0 found, 1 forwarded, 0 skipped\n"
    "message 100 from Q0ABC: would be answered, 0 found, 0 forwarded, 0 skipped\n"
    "4 requests would be answered; 1 abandoned\n";

TEST(DryRun, SaysWhatARunAnswersAndChangesNothing) {
  Bbs bbs;
  fill(bbs);
  const auto before = files_of(bbs);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first dry run" : "second: the state file did not move");
    const DryOutcome dry = dry_run(bbs);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, fixture_lines);
    EXPECT_EQ(dry.err, "");
  }
  EXPECT_EQ(files_of(bbs), before);
  EXPECT_TRUE(bbs.memory.written().empty());
  EXPECT_TRUE(bbs.memory.removed().empty());
  EXPECT_EQ(bbs.memory.open_count(), 0);
  const std::string dry_status = bbs.screen.row_text(24);

  // The run then answers those requests, and -v says so of each once it is applied.
  Bbs real;
  fill(real);
  EXPECT_EQ(verbose_run(real), 0);
  // The warnings (the request left unanswered, the text that is not there) come when the
  // request is read; the -v lines once the answers are applied. A dry run says neither.
  const std::string warning =
      "Kolpar: message 102 from Q1ABC not answered: callsign N0CALL/P belongs to no WP file "
      "group\n"
      "Kolpar: message 100 from Q0ABC: its text MSG\\BB100.MSG (/bbs/MSG/BB100.MSG) is not "
      "there: answered \"No requests reached this server\"\n";
  EXPECT_EQ(real.errors.str(), warning + as_verbose(fixture_lines));
  EXPECT_EQ(real.errors.str(),
            warning +
                "Kolpar: message 104 from Q1ABC: answered, 1 found, 2 forwarded, 0 skipped\n"
                "Kolpar: message 103 from Q6\\x09X: answered, 0 found, 0 forwarded, 1 skipped\n"
                "Kolpar: message 101 from Q1ABC: answered, 0 found, 1 forwarded, 0 skipped\n"
                "Kolpar: message 100 from Q0ABC: answered, 0 found, 0 forwarded, 0 skipped\n");
  EXPECT_EQ(real.screen.row_text(24), dry_status) << "the same callsigns were counted";
  EXPECT_FALSE(real.memory.exists("WP\\0C.WP")) << "the run deletes what the dry run left";
  EXPECT_EQ(real.get("WP\\LAST.WPS"), " 104\r\n");

  // Without -v a run says only what needs a look; after it, nothing is left to answer.
  Bbs quiet;
  fill(quiet);
  EXPECT_EQ(quiet.run(), 0);
  EXPECT_EQ(quiet.errors.str(), warning);
  EXPECT_EQ(dry_run(quiet).out, "0 requests would be answered; 0 abandoned\n");
}

// Two index records of one message: a run answers the older over the newer one's reply, and so
// does a dry run, which writes neither.
TEST(DryRun, AnswersASecondRecordOfAMessageFromTheFirstOnesReply) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.index({Message{100, "WP", "", "Q1ABC"}, Message{100, "WP", "", "Q2ABC"}});
  bbs.text(100, crlf_lines({"N0CALL"}));
  const auto before = files_of(bbs);
  const DryOutcome dry = dry_run(bbs);
  EXPECT_EQ(dry.out,
            "message 100 from Q2ABC: would be answered, 0 found, 1 forwarded, 0 skipped\n"
            "message 100 from Q1ABC: would be answered, 0 found, 0 forwarded, 0 skipped\n"
            "2 requests would be answered; 0 abandoned\n");
  EXPECT_EQ(files_of(bbs), before);
  EXPECT_EQ(verbose_run(bbs), 0);
  EXPECT_EQ(bbs.errors.str(), as_verbose(dry.out));
}

// Why a request would not be answered, for every way its own text makes it unanswerable; the
// older request behind it would still be answered.
TEST(DryRun, SaysWhyARequestWouldNotBeAnswered) {
  std::string invalid_lines;
  for (int i = 0; i < 32768; ++i) invalid_lines += "HELLO\r\n";
  std::string long_reply;
  for (int i = 0; i < 600; ++i) long_reply += "Q1ABC\r\n";
  struct Case {
    std::string subject;
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"", crlf_lines({"N0CALL", std::string(40000, 'A')}),
       "a line of its text is longer than 32767 bytes"},
      {"", long_reply, "its reply would pass 32767 bytes at callsign Q1ABC"},
      {"",
       "\x1a"
       "abc",
       "its text yields no line"},
      {"I N0CALL",
       "\x1a"
       "abc",
       "its text yields no line"},
      {"", invalid_lines, "its text holds more than 32767 invalid lines"},
      {"I N0CALL/P", "", "callsign N0CALL/P belongs to no WP file group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    bbs.index({Message{1234}, Message{1235, "WP", "", "Q1ABC", c.subject}});
    bbs.text(1234, crlf_lines({"N0CALL"}));
    bbs.text(1235, c.text);
    const DryOutcome dry = dry_run(bbs);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, "message 1235 from Q1ABC: would not be answered: " + c.why +
                           "\n"
                           "message 1234 from Q1ABC: would be answered, 0 found, 1 forwarded, "
                           "0 skipped\n"
                           "1 request would be answered; 1 abandoned\n");
    EXPECT_TRUE(bbs.memory.written().empty());
  }
  // A text that no run reads, judged as the run judges it (its path as the door gives it).
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a text over 16 MiB");
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    bbs.index({Message{1234}, Message{1235}});
    bbs.text(1234, crlf_lines({"N0CALL"}));
    bbs.text(1235,
             fifo ? crlf_lines({"N0CALL"}) : std::string(std::size_t{16} * 1024 * 1024 + 1, 'x'));
    if (fifo) bbs.memory.make_fifo("MSG\\BB1235.MSG");
    const DryOutcome dry = dry_run(bbs);
    EXPECT_EQ(dry.status, 0);
    const std::string why = fifo ? ") is a FIFO\n" : ") is a file of 16777217 bytes over 16 MiB\n";
    EXPECT_EQ(dry.out.rfind("message 1235 from Q1ABC: would not be answered: MSG\\BB1235.MSG (", 0),
              0u)
        << dry.out;
    EXPECT_NE(dry.out.find(why + "message 1234 from Q1ABC: would be answered"), std::string::npos)
        << dry.out;
    EXPECT_TRUE(bbs.memory.written().empty());
  }
}

// A journal that a stopped run left is not completed: the dry run says what the next run does
// with it and leaves it as it is. The requests of a whole one are the next run's to complete,
// so they are not answered again; a refused one ends the dry run as it ends the run.
TEST(DryRun, SaysWhatTheNextRunDoesWithAJournal) {
  const auto journal_of = [](const std::vector<std::uint16_t>& numbers) {
    Journal journal;
    std::int32_t record = 1;
    for (const std::uint16_t number : numbers) {
      RequestWrites w;
      w.message_number = number;
      w.record_number = ++record;
      w.reply = "\r\nreply\r\n";
      w.record_before = testing::record_bytes(Message{number});
      w.reply_record = w.record_before;
      journal.requests.push_back(w);
    }
    return encode_journal(journal);
  };
  const std::string whole = journal_of({101, 102});
  const std::string answers_103 =
      "message 103 from Q1ABC: would be answered, 0 found, 1 forwarded, 0 skipped\n";
  const auto from_journal = [](int number) {
    return "message " + std::to_string(number) +
           " from Q1ABC: would be answered from the journal of a stopped run\n";
  };
  struct Case {
    const char* label;
    std::string journal;
    std::uint32_t mode;
    std::string out;
  };
  const Case cases[] = {
      {"whole", whole, 0600,
       "a journal of messages 101, 102 is there: the next run completes it first\n" +
           from_journal(101) + from_journal(102) + answers_103 +
           "3 requests would be answered; 0 abandoned\n"},
      {"whole, one request", journal_of({102}), 0600,
       "a journal of message 102 is there: the next run completes it first\n" + from_journal(102) +
           answers_103 +
           "message 101 from Q1ABC: would be answered, 0 found, 1 forwarded, 0 skipped\n"
           "3 requests would be answered; 0 abandoned\n"},
      {"torn", whole.substr(0, whole.size() / 2), 0600,
       "a torn journal is there: the next run removes it\n" + answers_103 +
           "message 102 from Q1ABC: would be answered, 0 found, 1 forwarded, 0 skipped\n"
           "message 101 from Q1ABC: would be answered, 0 found, 1 forwarded, 0 skipped\n"
           "3 requests would be answered; 0 abandoned\n"},
      {"refused", whole, 0660,
       "a journal is there: the next run refuses it: it is writable by group or others\n"
       "the run would end with: *** Kolpar *** ERROR # > 75 Message # >\n"
       "0 requests would be answered; 0 abandoned\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    bbs.index({Message{101}, Message{102}, Message{103}});
    for (int n : {101, 102, 103}) bbs.text(n, crlf_lines({"Q1XYZ"}));
    bbs.put("KOLPAR.JNL", c.journal);
    bbs.memory.set_facts("KOLPAR.JNL", true, 1, c.mode);
    const auto before = files_of(bbs);

    const DryOutcome dry = dry_run(bbs);
    EXPECT_EQ(dry.out, c.out);
    EXPECT_EQ(files_of(bbs), before);
    EXPECT_TRUE(bbs.memory.written().empty());
    EXPECT_EQ(dry.status, bbs.run()) << "the run ends as the dry run said";
  }
}

// A failure ends the dry run where it ends the run, after what the run would have answered
// before it; the screen's report is said in words, and the exit status is the run's.
TEST(DryRun, EndsWhereTheRunEnds) {
  struct Case {
    const char* label;
    bool parms;
    std::string out;
    std::string err;  // the run's line, naming the file by its absolute path as the run does
  };
  const Case cases[] = {
      {"a WP file too large", true,
       "message 1235 from Q1ABC: would be answered, 1 found, 0 forwarded, 0 skipped\n"
       "the run would end with: *** Kolpar *** ERROR # > 6 Message # >1234\n"
       "1 request would be answered; 0 abandoned\n",
       "Kolpar: error 6 at message 1234: WP\\0L.WP (/bbs/WP/0L.WP): a WP file of 32768 bytes or "
       "more\n"},
      {"no parameter file", false,
       "the run would end with: Cant find PARMS.BB\n"
       "0 requests would be answered; 0 abandoned\n",
       "Kolpar: cannot find PARMS.BB (/bbs/PARMS.BB): no such file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bbs bbs;
    if (c.parms) bbs.put("PARMS.BB", default_parms());
    bbs.put("WP\\LAST.WPS", " 1000\r\n");
    bbs.put("WP\\0F.WP", crlf_lines({"C~Q3DEF N~Kim"}));
    bbs.put("WP\\0L.WP", std::string(33000, 'x'));
    bbs.index({Message{1234}, Message{1235}});
    bbs.text(1234, crlf_lines({"N0CALL"}));
    bbs.text(1235, crlf_lines({"Q3DEF"}));
    const auto before = files_of(bbs);

    const DryOutcome dry = dry_run(bbs);
    EXPECT_EQ(dry.out, c.out);
    EXPECT_EQ(dry.err, c.err);
    EXPECT_EQ(files_of(bbs), before);
    EXPECT_EQ(dry.status, verbose_run(bbs));
    if (c.parms) {
      EXPECT_NE(bbs.errors.str().find(as_verbose(c.out)), std::string::npos)
          << "what was answered before the failure is applied: " << bbs.errors.str();
    }
  }
}

// A request whose text is another user's link: the dry run says why it would not be answered,
// and follows and changes nothing.
TEST(DryRun, SaysWhyAnotherUsersLinkIsNotAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  Bbs bbs(Bbs::Disk::scratch);
  bbs.put("PARMS.BB", default_parms());
  bbs.index({Message{101}});
  testing::write_file("SECRET", "x");
  ASSERT_EQ(::symlink("../SECRET", "MSG/BB101.MSG"), 0);
  ASSERT_EQ(::lchown("MSG/BB101.MSG", 65534, 65534), 0);
  std::ostringstream out;
  std::ostringstream err;
  PosixFiles files;
  EXPECT_EQ(run_kolpar("", files, bbs.screen, bbs.clock, err, RunOptions{.dry_run = true}, &out),
            0);
  EXPECT_EQ(out.str(),
            "message 101 from Q1ABC: would not be answered: its text is a link owned by another "
            "user\n"
            "0 requests would be answered; 1 abandoned\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(std::filesystem::is_symlink("MSG/BB101.MSG"));
  EXPECT_FALSE(std::filesystem::exists("WP/LAST.WPS"));
  EXPECT_FALSE(std::filesystem::exists("WP/KOLPAR.LOG"));
}

}  // namespace
}  // namespace kolpar
