// kolpar-wp send-updates over a BBS directory in memory: the message's bytes, a second sending,
// an entry changed in between, 250 entries, no forward-to BBS, a dry run, and a kill at every
// step of its journal, completed by the next sending and, apart, by the next run.
#include "kolpar_wp/send_updates.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kolpar_wp/wp_tool.h"
#include "kolpar_wp/wp_tool_test_support.h"
#include "platform/clocks.h"
#include "platform/memory_files.h"
#include "platform/memory_screen.h"
#include "run/driver.h"
#include "run/journal.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using wp_testing::FileMap;
using wp_testing::Outcome;

const ClockReading first_day{2026, 12, 1, 9, 30, 0, 0};
const ClockReading next_day{2026, 12, 2, 9, 30, 0, 0};

Outcome send(MemoryFiles& files, const std::vector<std::string>& arguments = {"send-updates"},
             const ClockReading& now = first_day) {
  std::string error;
  const std::optional<WpCommand> command = parse_wp_command(arguments, error);
  if (!command) return Outcome{wp_usage, "", error};
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  FixedClock clock(now);
  const int status = run_wp_command(*command, files, clock, wp_testing::naming, in, out, err);
  return Outcome{status, out.str(), err.str()};
}

// Every file of the directory.
FileMap all_files(const MemoryFiles& files) {
  FileMap out;
  for (const Text& name : files.names()) out[name] = *files.get(name);
  return out;
}

// The sample: three users of this BBS (Q0BBS, one with its hierarchy, one in small letters
// without a last-on date), one of another BBS and one of no known BBS; a forward file that the host
// has not taken in yet, ending in its end-of-file mark; the message index a run reads.
const char* const sample_entries =
    "N0CALL\tQ0BBS\t11/30/26\t\tPat\t98101\tSeattle Downtown\n"
    "Q1ABC\tQ0BBS.#NRW.DEU.EU\t2026-11-20\t\t\t\t\n"
    "Q2DEF\tq0bbs\t\t\tEve\t\t\n"
    "Q5XYZ\tQ0OTHR.#NRW\t11/29/26\t\tOtto\t50667\tKoeln\n"
    "K7ABC\t\t11/28/26\t\tAl\t\t\n";
const Text waiting_forward = "SP Q0HUB $ < Q1ABC\r\nWP Req\r\n\r\nN0XYZ WP\r\n/EX\r\n\x1a";

void set_up(MemoryFiles& files, const std::string& entries = sample_entries,
            const std::string& parms = wp_testing::parms_of_type("S")) {
  files.put("PARMS.BB", parms);
  files.make_directory("WP");
  files.make_directory("MSG");
  files.put("MSG\\MAIL.IDX", testing::record_bytes(testing::Message(1, "SYSOP", "", "Q0BBS", "x")));
  files.put("CONTINUE.OUT", waiting_forward);
  ASSERT_EQ(wp_testing::run(files, {"import", "-"}, entries).status, 0);
}

const Text sample_message =
    "SP WP @ Q0HUB.#NRW < Q0BBS\r\n"
    "WP Update\r\n"
    "On 261201 Q2DEF/Q0BBS @ q0bbs.#NRW.DEU.EU zip ? Eve ?\r\n"
    "On 261130 N0CALL/Q0BBS @ Q0BBS.#NRW.DEU.EU zip 98101 Pat Seattle Downtown\r\n"
    "On 261120 Q1ABC/Q0BBS @ Q0BBS.#NRW.DEU.EU zip ? ? ?\r\n"
    "/EX\r\n";

TEST(SendUpdates, AppendsOneMessageOfThisBbsUsersAndThenNothingUntilAnEntryChanges) {
  MemoryFiles files;
  set_up(files);
  const Outcome first = send(files);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "sent 3 lines in 1 message to Q0HUB.#NRW\n");
  EXPECT_EQ(first.err, "");
  // In place of the end-of-file mark, which the host writes again when it appends.
  EXPECT_EQ(files.get("CONTINUE.OUT"),
            waiting_forward.substr(0, waiting_forward.size() - 1) + sample_message);
  const std::optional<Text> state = files.get("WP\\UPDATES.WPS");
  ASSERT_TRUE(state.has_value());
  for (const char* callsign : {"N0CALL ", "Q1ABC ", "Q2DEF "}) {
    EXPECT_NE(state->find(callsign), Text::npos) << callsign;
  }
  EXPECT_EQ(state->find("Q5XYZ"), Text::npos) << "another BBS's user is its home BBS's to send";
  EXPECT_FALSE(files.get("KOLPAR.JNL").has_value());

  // Nothing changed, the next day too: the entry without a date is not sent again each day.
  const FileMap sent = all_files(files);
  for (const ClockReading& day : {first_day, next_day}) {
    const Outcome again = send(files, {"send-updates"}, day);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out,
              "nothing to send: no entry of this BBS's users was filed or changed since the last "
              "sending\n");
    EXPECT_EQ(all_files(files), sent);
  }

  // One entry changed, one of another BBS's user added: only the changed one goes.
  ASSERT_EQ(wp_testing::run(
                files, {"add", "Q1ABC", "--home", "Q0BBS", "--last-on", "261201", "--name", "Ann"})
                .status,
            0);
  ASSERT_EQ(wp_testing::run(files, {"add", "Q6NEW", "--home", "Q0OTHR"}).status, 0);
  const Outcome changed = send(files, {"send-updates"}, next_day);
  EXPECT_EQ(changed.status, 0);
  EXPECT_EQ(changed.out, "sent 1 line in 1 message to Q0HUB.#NRW\n");
  EXPECT_EQ(files.get("CONTINUE.OUT"),
            sent.at("CONTINUE.OUT") +
                "SP WP @ Q0HUB.#NRW < Q0BBS\r\nWP Update\r\n"
                "On 261201 Q1ABC/Q0BBS @ Q0BBS.#NRW.DEU.EU zip ? Ann ?\r\n"
                "/EX\r\n");
}

// `count` users of this BBS, last on from the 1st to the 25th of November.
std::string many_entries(int count) {
  std::string entries;
  for (int i = 0; i < count; ++i) {
    const std::string callsign = "Q" + std::to_string(i % 10) + "A" +
                                 static_cast<char>('A' + i / 26 % 26) +
                                 static_cast<char>('A' + i % 26);
    const std::string day = std::to_string(101 + i % 25).substr(1);
    entries += callsign + "\tQ0BBS\t2026-11-" + day + "\t\t\t\t\n";
  }
  return entries;
}

TEST(SendUpdates, MakesAMessageOfAtMostAHundredLinesNewestFirst) {
  MemoryFiles files;
  set_up(files, many_entries(250));
  const Outcome o = send(files);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "sent 250 lines in 3 messages to Q0HUB.#NRW\n");
  const Text appended = files.get("CONTINUE.OUT")->substr(waiting_forward.size() - 1);
  std::vector<std::size_t> lines_per_message;
  Text last_date = "999999";
  std::size_t count = 0;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < appended.size();) {
    const std::size_t end = appended.find("\r\n", at);
    ASSERT_NE(end, Text::npos);
    const Text line = appended.substr(at, end - at);
    at = end + 2;
    if (line == "SP WP @ Q0HUB.#NRW < Q0BBS" || line == "WP Update") continue;
    if (line == "/EX") {
      lines_per_message.push_back(count);
      count = 0;
      continue;
    }
    ASSERT_EQ(line.substr(0, 3), "On ") << line;
    EXPECT_LE(line.substr(3, 6), last_date) << line;
    last_date = line.substr(3, 6);
    ++count;
    ++lines;
  }
  EXPECT_EQ(lines_per_message, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(lines, 250U);
  EXPECT_EQ(send(files).out.rfind("nothing to send", 0), 0U);
}

TEST(SendUpdates, RefusesWithoutAForwardToBbsAndWritesNothing) {
  std::string parms = testing::default_parms();
  for (const char* key : {";FWD_WP_TO_BBS=Q0HUB.#NRW WP\r\n", "SEND_WP_TO_BBS=Q0WPS\r\n"}) {
    parms.erase(parms.find(key), std::string(key).size());
  }
  MemoryFiles files;
  set_up(files, sample_entries, parms);
  const FileMap before = all_files(files);
  for (const char* option : {"", "-n"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> arguments = {"send-updates"};
    if (*option != '\0') arguments.push_back(option);
    const Outcome o = send(files, arguments);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "kolpar-wp: no BBS to send the update messages to: ;FWD_WP_TO_BBS and "
              "SEND_WP_TO_BBS are empty in PARMS.BB (/bbs/PARMS.BB); nothing sent\n");
    EXPECT_EQ(all_files(files), before);
  }
}

TEST(SendUpdates, ADryRunPrintsTheMessageAndWritesNothing) {
  MemoryFiles files;
  set_up(files);
  const FileMap before = all_files(files);
  const Outcome o = send(files, {"send-updates", "-n"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            sample_message + "would send 3 lines in 1 message to Q0HUB.#NRW; nothing written\n");
  EXPECT_EQ(all_files(files), before);
}

// No byte of a value starts a line of the message or ends it for the host.
TEST(SendUpdates, NoValueStartsALineOrEndsTheMessage) {
  MemoryFiles files;
  set_up(files, "");
  ASSERT_EQ(wp_testing::run(
                files, {"add", "Q3EVE", "--home", "Q0BBS", "--last-on", "261130", "--name", "Eve"})
                .status,
            0);
  Text name;
  for (const Text& n : files.names()) {
    if (files.get(n)->find("C~Q3EVE") != Text::npos) name = n;
  }
  ASSERT_FALSE(name.empty());
  Text wp = *files.get(name);
  wp.replace(wp.find("N~Eve"), 5,
             "N~Ev\x1a"
             "e\r/EX\x1a");
  files.put(name, wp);
  ASSERT_EQ(send(files).status, 0);
  EXPECT_EQ(files.get("CONTINUE.OUT")->substr(waiting_forward.size() - 1),
            "SP WP @ Q0HUB.#NRW < Q0BBS\r\nWP Update\r\n"
            "On 261130 Q3EVE/Q0BBS @ Q0BBS.#NRW.DEU.EU zip ? Ev e /EX ?\r\n/EX\r\n");
}

// A journal as a stopped sending leaves it, whole and to be completed.
bool whole_journal_there(MemoryFiles& files) {
  FileSystem fs(files);
  return find_journal(fs).kind == JournalKind::whole;
}

// The number of the first operation, in a sending over the sample, after its journal is made.
std::size_t operation_after_journal() {
  MemoryFiles counted;
  set_up(counted);
  const std::size_t setup = counted.operations().size();
  send(counted);
  const std::size_t made =
      testing::operation_number(counted.operations(), FileOp::write, "KOLPAR.JNL", setup);
  EXPECT_GT(made, 0U);
  return made - setup + 2;
}

void killed_anywhere(const std::string& entries);

int run_kolpar_on(MemoryFiles& files, std::ostringstream& errors) {
  MemoryScreen screen(25, 1);
  FixedClock clock(first_day);
  return run_kolpar("", files, screen, clock, errors);
}

// A journal found first: one the sending may not replay stops it before anything is written; a
// dry run says what the sending does with a whole one, and starts from what that one leaves.
TEST(SendUpdates, AJournalFoundFirstIsCompletedOrStopsTheSending) {
  MemoryFiles files;
  set_up(files);
  // A sending stopped right after making its journal.
  files.stop_at(files.operations().size() + operation_after_journal());
  EXPECT_THROW(send(files), Stopped);
  files.stop_at(0);
  ASSERT_TRUE(whole_journal_there(files));
  const FileMap stopped = all_files(files);

  const Outcome dry = send(files, {"send-updates", "-n"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out,
            "a journal of a sending of 1 update message is there: send-updates completes it "
            "first\n"
            "nothing to send: no entry of this BBS's users was filed or changed since the last "
            "sending\n");
  EXPECT_EQ(all_files(files), stopped);

  files.set_facts("KOLPAR.JNL", false, 1, 0600);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"send-updates"}, std::vector<std::string>{"send-updates", "-n"}}) {
    SCOPED_TRACE(arguments.size());
    const Outcome refused = send(files, arguments);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("kolpar-wp: KOLPAR.JNL (/bbs/KOLPAR.JNL): not replayed: it is "
                                "owned by another user",
                                0),
              0U)
        << refused.err;
    EXPECT_EQ(all_files(files), stopped);
  }

  files.set_facts("KOLPAR.JNL", true, 1, 0600);
  const Outcome completed = send(files);
  EXPECT_EQ(completed.status, 0) << completed.err;
  EXPECT_EQ(completed.out.rfind("nothing to send", 0), 0U);
  EXPECT_EQ(files.get("CONTINUE.OUT"),
            waiting_forward.substr(0, waiting_forward.size() - 1) + sample_message);
}

TEST(SendUpdates, AKillAtAnyStepIsFinishedByTheNextSendingOrTheNextRun) {
  // One message, and two (two appends of one journal).
  for (const std::string& entries : {std::string(sample_entries), many_entries(150)}) {
    SCOPED_TRACE(entries.substr(0, 20));
    killed_anywhere(entries);
  }
}

void killed_anywhere(const std::string& entries) {
  int completed_from_journal = 0;
  MemoryFiles whole;
  set_up(whole, entries);
  const std::size_t setup = whole.operations().size();
  ASSERT_EQ(send(whole).status, 0);
  const FileMap expected = all_files(whole);
  const std::size_t steps = whole.operations().size() - setup;
  const Text forward_before = waiting_forward;
  for (std::size_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("stopped at operation " + std::to_string(n));
    {
      MemoryFiles files;
      set_up(files, entries);
      files.stop_at(files.operations().size() + n);
      EXPECT_THROW(send(files), Stopped);
      files.stop_at(0);
      const Outcome next = send(files);
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(all_files(files), expected);
    }
    {
      MemoryFiles files;
      set_up(files, entries);
      files.stop_at(files.operations().size() + n);
      EXPECT_THROW(send(files), Stopped);
      files.stop_at(0);
      // Stopped before its journal was whole, a sending wrote nothing; stopped after its
      // removal, it wrote everything. Whatever the run finds, it leaves the files of one of the
      // two.
      const bool journaled = whole_journal_there(files);
      completed_from_journal += journaled ? 1 : 0;
      const bool before_journal = files.get("CONTINUE.OUT") == forward_before;
      if (!journaled) {
        EXPECT_EQ(files.get("WP\\UPDATES.WPS").has_value(), !before_journal);
      }
      std::ostringstream errors;
      EXPECT_EQ(run_kolpar_on(files, errors), 0) << errors.str();
      EXPECT_FALSE(files.get("KOLPAR.JNL").has_value());
      const bool untouched = !journaled && before_journal;
      EXPECT_EQ(files.get("CONTINUE.OUT"),
                untouched ? forward_before : expected.at("CONTINUE.OUT"));
      EXPECT_EQ(files.get("WP\\UPDATES.WPS"),
                untouched ? std::nullopt : std::optional<Text>(expected.at("WP\\UPDATES.WPS")));
    }
  }
  EXPECT_GT(completed_from_journal, 3) << "kills between the journal and its removal";
}

}  // namespace
}  // namespace kolpar
