// The run log: its header, its entries and its removal when it holds the header alone.
#include "log/run_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/posix_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

const Text log_name = "BB\\WP\\KOLPAR.LOG";
// The final field, 60, carries second 7 up to 08 in the rendered time; entry_time ends in 0, so
// its second stays 01.
const ClockReading start_time{1999, 3, 5, 9, 5, 7, 60};  // 03-05-1999 09:05:08
const ClockReading entry_time{1999, 3, 5, 23, 59, 1, 0};
// 55 bytes: the sign twice takes 12 and the rest 43. finish_log deletes a log under 80 bytes, so
// this header alone does not survive the end of a run.
const Text header = "SP Q0BBS1 < Q0BBS1\r\nKOLPAR log >03-05-1999 09:05:08\r\n\r\n";

ParmsConfig log_parms() {
  ParmsConfig parms;
  parms.bbwpag_dir = "BB\\WP\\";
  parms.bb_sign = "Q0BBS1";
  return parms;
}

// `files` must stay declared before `fs`, which is constructed from it. log() answers "<missing>"
// for an absent file, so a deleted log and an emptied one compare differently.
struct LogFixture {
  MemoryFiles files;
  FileSystem fs{files};
  ParmsConfig parms = log_parms();
  LogFixture() { files.make_directory("BB\\WP"); }
  Text log() const { return files.get(log_name).value_or("<missing>"); }
};

TEST(LogHeader, IsWrittenWholeInPlaceOfTheLog) {
  LogFixture fixture;
  EXPECT_EQ(log_file_name(fixture.parms), log_name);
  write_log_header(fixture.fs, fixture.parms, start_time);
  EXPECT_EQ(fixture.log(), header);
  EXPECT_EQ(fixture.log().size(), 55u);
  // A log of 0 bytes counts as one without a header: the second write must give the same 55 bytes
  // and leave no handle open.
  fixture.files.put(log_name, "");
  write_log_header(fixture.fs, fixture.parms, start_time);
  EXPECT_EQ(fixture.log(), header);
  EXPECT_EQ(fixture.files.open_count(), 0);

  LogFixture full;
  full.files.put(log_name, "");
  // "KOLPAR-" does not occur in the log's own name, so the write that fails is to another file of
  // the replacement. The log must still have its old content, here 0 bytes, after the failure is
  // thrown.
  full.files.fail_on(FileOp::write, "KOLPAR-", failure::disk_full);
  EXPECT_EQ(failure_code([&] { write_log_header(full.fs, full.parms, start_time); }),
            failure::disk_full);
  EXPECT_EQ(full.log(), "");
}

// A WP directory the run may not write, with a log of 0 bytes it may: the header goes into it.
TEST(LogHeader, InADirectoryThatMayNotBeWrittenGoesIntoTheLogItself) {
  LogFixture fixture;
  fixture.files.put(log_name, "");
  fixture.files.set_read_only("BB\\WP", true);
  write_log_header(fixture.fs, fixture.parms, start_time);
  EXPECT_EQ(fixture.log(), header);
  // The log must be the one file left: the refused replacement may leave nothing beside it.
  EXPECT_EQ(fixture.files.names(), std::vector<Text>{log_name});
}

// The fields are filled by position and are all Text, so two swapped values would still compile.
// Both lists start empty, which leaves out their lines until a case sets them.
LogEntryValues entry_values() {
  return {"1234", "N0CALL", "#SOUTH.XX", "Q2BBS", "QUERY", "OK", "", ""};
}

// An entry appended as a run appends it.
void append_entry(FileSystem& fs, const ParmsConfig& parms, const LogEntryValues& values) {
  const Text name = log_file_name(parms);
  // The append point is where the log ends before the entry; after a failed write the log must end
  // there again.
  fs.place_append(name, fs.append_point(name), log_entry_text(values, entry_time));
}

TEST(LogLists, NameTheCallsignsFoundAndForwardedInOrder) {
  Answer answer;
  // The rejected ABC belongs in neither list, and the not-found W2AB between the two found
  // callsigns must not disturb their order.
  answer.outcomes = {{OutcomeKind::found, "N0CALL", {}},
                     {OutcomeKind::not_found, "W2AB", {}},
                     {OutcomeKind::rejected, "ABC", {}},
                     {OutcomeKind::found, "K9XYZ", {}}};
  EXPECT_EQ(found_list(answer), " :N0CALL :K9XYZ");
  EXPECT_EQ(forward_list(answer), " :W2AB");
  EXPECT_EQ(found_list(Answer{}) + forward_list(Answer{}), "");
}

TEST(LogEntry, AppendsOneEntryPerRequest) {
  // 69 characters, so the cut at 79 leaves it whole; with "None found" in place of "OK" it is 77
  // and still fits.
  const Text line = "Msg.#1234 03-05-1999 23:59:01 < N0CALL #SOUTH.XX@Q2BBS QUERY ** OK **";
  struct Case {
    const char* name;
    std::function<void(LogEntryValues&)> change;
    Text entry;
  };
  const std::vector<Case> cases = {
      {"found only", [](LogEntryValues& r) { r.found_list = " :N0CALL :K9XYZ"; },
       "\r\n" + line + "\r\nFound     - :N0CALL :K9XYZ\r\n\r\n"},
      {"forwarded only", [](LogEntryValues& r) { r.forward_list = " :W2AB"; },
       "\r\n" + line + "\r\nForwarded - :W2AB\r\n\r\n"},
      {"found and forwarded",
       [](LogEntryValues& r) {
         r.found_list = " :N0CALL";
         r.forward_list = " :W2AB";
       },
       "\r\n" + line + "\r\nFound     - :N0CALL\r\nForwarded - :W2AB\r\n\r\n"},
      {"no query reached", [](LogEntryValues& v) { v.status_text = "None found"; },
       "\r\nMsg.#1234 03-05-1999 23:59:01 < N0CALL #SOUTH.XX@Q2BBS QUERY ** None found **"
       "\r\n\r\n"},
      {"the line is cut to 79 characters",
       [](LogEntryValues& v) {
         // The 21-character hierarchy brings the text up to and including " ** " to 76 characters,
         // so three of the status remain: "Non". The line end is added after the cut and is kept.
         v.to_hier = "#NORTH.REGION.COUNTRY";
         v.status_text = "None found";
       },
       "\r\nMsg.#1234 03-05-1999 23:59:01 < N0CALL #NORTH.REGION.COUNTRY@Q2BBS "
       "QUERY ** Non\r\n\r\n"},
      {"a local sender still shows its BBS and an update form its subject",
       [](LogEntryValues& v) {
         // An empty hierarchy still leaves the space ahead of "@".
         v.to_hier = "";
         v.sender_bbs = "Q0BBS1";
         v.subject = "I N0CALL";
       },
       "\r\nMsg.#1234 03-05-1999 23:59:01 < N0CALL @Q0BBS1 I N0CALL ** OK **\r\n\r\n"},
      {"values from the request cannot start a line",
       [](LogEntryValues& v) {
         // Each control character becomes one space, so CR LF gives two. Without this, "SP" would
         // begin a line just as the log's own header does.
         v.to_call = "N0\r\nSP";
         v.to_hier = "#S\n";
         v.sender_bbs = "Q2\x1a";
         v.subject = "Q\r/EX";
         v.found_list = " :K9\r\n/EX";
         v.forward_list = " :W2\nSP";
       },
       "\r\nMsg.#1234 03-05-1999 23:59:01 < N0  SP #S @Q2  Q /EX ** OK **\r\n"
       "Found     - :K9  /EX\r\nForwarded - :W2 SP\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFixture fixture;
    fixture.files.put(log_name, header);
    LogEntryValues values = entry_values();
    c.change(values);
    append_entry(fixture.fs, fixture.parms, values);
    EXPECT_EQ(fixture.log(), header + c.entry);
    EXPECT_EQ(fixture.files.open_count(), 0);
  }
}

TEST(LogEntry, CreatesAMissingLogAndReportsFailures) {
  LogFixture missing;
  append_entry(missing.fs, missing.parms, entry_values());
  EXPECT_EQ(missing.log(),
            "\r\nMsg.#1234 03-05-1999 23:59:01 < N0CALL #SOUTH.XX@Q2BBS QUERY ** OK **\r\n\r\n");

  LogFixture full;
  // This time the failure is set on the log's own name, because an entry is written in place and
  // not through a replacement. put() is not subject to it, so the header still gets in.
  full.files.fail_on(FileOp::write, "KOLPAR.LOG", failure::disk_full);
  full.files.put(log_name, header);
  EXPECT_EQ(failure_code([&] { append_entry(full.fs, full.parms, entry_values()); }),
            failure::disk_full);
  EXPECT_EQ(full.log(), header) << "cut back: no torn entry at the end of the log";
}

TEST(FinishLog, DeletesALogUnder80Bytes) {
  struct Case {
    const char* name;
    bool present;
    Text content;
    bool kept;
  };
  // The limit is strict: 79 bytes go, 80 stay. A missing log is created by finish_log's own open
  // for append, measures 0 bytes and is deleted like the others.
  const std::vector<Case> cases = {
      {"header alone", true, header, false},
      {"79 bytes", true, Text(79, 'x'), false},
      {"80 bytes", true, Text(80, 'x'), true},
      {"header and an entry", true,
       header + "\r\nMsg.#1234 03-05-1999 23:59:01 < N0CALL @Q2BBS QUERY ** OK **\r\n\r\n", true},
      {"missing: created empty, then deleted", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFixture fixture;
    if (c.present) fixture.files.put(log_name, c.content);
    finish_log(fixture.fs, fixture.parms);
    EXPECT_EQ(fixture.files.exists(log_name), c.kept);
    if (c.kept) {
      EXPECT_EQ(fixture.log(), c.content);
    }
    // exists() is false for the missing log whether or not it was created; the list of removals
    // shows that it was made and then deleted.
    EXPECT_EQ(fixture.files.removed(), c.kept ? std::vector<Text>{} : std::vector<Text>{log_name});
    EXPECT_EQ(fixture.files.open_count(), 0);
  }

  // A directory the run may not write: the header alone is cut away, which the next run takes
  // as no log.
  LogFixture fixture;
  fixture.files.put(log_name, header);
  fixture.files.set_read_only("BB\\WP", true);
  finish_log(fixture.fs, fixture.parms);
  // The refused delete makes finish_log reopen the log for writing, which cuts it to 0 bytes; the
  // file itself stays.
  EXPECT_EQ(fixture.log(), "");
}

// The header is 43 bytes plus twice the sign's length: 43 + 36 = 79 is deleted, 43 + 38 = 81 is
// kept. Changing the header's fixed text moves this boundary.
TEST(RunLog, AHeaderAloneStaysOnlyForASignOf19CharactersOrMore) {
  LogFixture fixture;
  fixture.parms.bb_sign = "Q0BBS.NORTH.REGION";  // 18 characters: 79 bytes
  write_log_header(fixture.fs, fixture.parms, start_time);
  EXPECT_EQ(fixture.log().size(), 79u);
  finish_log(fixture.fs, fixture.parms);
  EXPECT_FALSE(fixture.files.exists(log_name));

  fixture.parms.bb_sign = "Q0BBS.NORTH.REGIONS";  // 19 characters: 81 bytes
  write_log_header(fixture.fs, fixture.parms, start_time);
  EXPECT_EQ(fixture.log().size(), 81u);
  finish_log(fixture.fs, fixture.parms);
  EXPECT_TRUE(fixture.files.exists(log_name));
}

TEST(RunLog, ARunOnDiskKeepsItsEntries) {
  testing::ScratchDir scratch;
  testing::make_directory(scratch.path() + "wp");
  PosixFiles files;
  FileSystem fs(files);
  ParmsConfig parms = log_parms();
  // The directory needs its closing slash, since log_file_name joins it to the file name as it
  // stands.
  parms.bbwpag_dir = scratch.path() + "wp/";
  const std::string path = scratch.path() + "wp/KOLPAR.LOG";

  // A run that answers nothing leaves no log behind.
  write_log_header(fs, parms, start_time);
  EXPECT_EQ(testing::read_file(path), header);
  finish_log(fs, parms);
  EXPECT_FALSE(testing::file_exists(path));

  // A run that answers one request keeps it, and the next run, finding the log, adds to it
  // without a header.
  write_log_header(fs, parms, start_time);
  append_entry(fs, parms, entry_values());
  finish_log(fs, parms);
  // The log already holds 55 + 75 = 130 bytes here, so finish_log keeps it both times and the
  // second entry follows the first directly.
  append_entry(fs, parms, entry_values());
  finish_log(fs, parms);
  const Text entry =
      "\r\nMsg.#1234 03-05-1999 23:59:01 < N0CALL #SOUTH.XX@Q2BBS QUERY ** OK **\r\n\r\n";
  EXPECT_EQ(testing::read_file(path), header + entry + entry);
}

}  // namespace
}  // namespace kolpar
