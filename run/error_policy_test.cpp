// The policies a run applies to the refusals it tolerates: a WP file that cannot be opened and
// a log that cannot be read at the start.
#include "run/error_policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/failure.h"
#include "log/run_log.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

TEST(RefusedLookups, ArePassedOverAndTheRestKeepTheirOrder) {
  Answer answer;
  answer.outcomes = {
      {OutcomeKind::refused, "W1AW.", {}, failure::bad_file_name},
      {OutcomeKind::found, "N0CALL", {"N0CALL", "", "", "", "JOE", "", ""}, 0},
      {OutcomeKind::refused, "W1AX", {}, failure::too_many_files},
      {OutcomeKind::not_found, "73", {}, 0},
      {OutcomeKind::rejected, "ABC", {}, 0},
  };
  pass_over_refused_lookups(answer);
  std::vector<Text> kept;
  for (const CallsignOutcome& outcome : answer.outcomes) kept.push_back(outcome.callsign);
  EXPECT_EQ(kept, (std::vector<Text>{"N0CALL", "73", "ABC"}));
  EXPECT_EQ(answer.outcomes[0].entry.name, "JOE");
}

const Text log_name = "BB\\WP\\KOLPAR.LOG";
const ClockReading start_time{1999, 3, 5, 9, 5, 7, 60};  // 03-05-1999 09:05:08
const Text header = "SP Q0BBS1 < Q0BBS1\r\nKOLPAR log >03-05-1999 09:05:08\r\n\r\n";

struct LogFixture {
  MemoryFiles files;
  FileSystem fs{files};
  ParmsConfig parms;
  LogFixture() {
    parms.bbwpag_dir = "BB\\WP\\";
    parms.bb_sign = "Q0BBS1";
    files.make_directory("BB\\WP");
  }
  Text log() const { return files.get(log_name).value_or("<missing>"); }
};

TEST(EnsureLog, WritesTheHeaderOnlyWhenThereIsNoLog) {
  LogFixture missing;
  EXPECT_EQ(log_file_name(missing.parms), log_name);
  ensure_log(missing.fs, missing.parms, start_time);
  EXPECT_EQ(missing.log(), header);
  EXPECT_EQ(missing.log().size(), 55u);
  EXPECT_EQ(missing.files.open_count(), 0);

  // A log of 0 bytes is a header write that never finished: it gets its header.
  LogFixture empty;
  empty.files.put(log_name, "");
  ensure_log(empty.fs, empty.parms, start_time);
  EXPECT_EQ(empty.log(), header);

  LogFixture kept;
  const Text earlier = header + "\r\nMsg.#1 an entry\r\n\r\n";
  kept.files.put(log_name, earlier);
  ensure_log(kept.fs, kept.parms, start_time);
  EXPECT_EQ(kept.log(), earlier);
  EXPECT_EQ(kept.files.open_count(), 0);
}

TEST(EnsureLog, ALogThatCannotBeReadIsNeverEmptied) {
  for (const int code :
       {failure::permission_denied, failure::path_file_access_error, failure::device_io_error}) {
    SCOPED_TRACE(code);
    LogFixture fixture;
    const Text earlier = header + "\r\nMsg.#1 an entry\r\n\r\n";
    fixture.files.put(log_name, earlier);
    fixture.files.fail_on(FileOp::open, "KOLPAR.LOG", code);
    EXPECT_EQ(failure_code([&] { ensure_log(fixture.fs, fixture.parms, start_time); }), 0);
    EXPECT_EQ(fixture.log(), earlier);
  }
}

// A refusal that says nothing of whether the log is there (67, 57) must not leave a missing log
// to be created without its header by the first entry.
TEST(EnsureLog, AMissingLogThatCannotBeOpenedStillGetsItsHeader) {
  for (const int code : {failure::too_many_files, failure::device_io_error}) {
    SCOPED_TRACE(code);
    LogFixture fixture;
    fixture.files.fail_on(FileOp::open, "KOLPAR.LOG", code);
    ensure_log(fixture.fs, fixture.parms, start_time);
    EXPECT_EQ(fixture.log(), header);

    LogFixture unknown;  // not even a listing tells: the caller hears of it
    unknown.files.fail_on(FileOp::open, "KOLPAR.LOG", code);
    unknown.files.fail_on(FileOp::list, "KOLPAR.LOG", code);
    EXPECT_EQ(failure_code([&] { ensure_log(unknown.fs, unknown.parms, start_time); }), code);
    EXPECT_FALSE(unknown.files.exists(log_name));
  }
}

TEST(EnsureLog, AFailureWhileWritingTheHeaderReachesTheCaller) {
  LogFixture full;
  full.files.fail_on(FileOp::write, "KOLPAR-", failure::disk_full);
  EXPECT_EQ(failure_code([&] { ensure_log(full.fs, full.parms, start_time); }), failure::disk_full);

  // A directory that does not exist: the read finds nothing (76), and the header cannot be
  // written there either.
  LogFixture nowhere;
  nowhere.parms.bbwpag_dir = "NOPE\\";
  EXPECT_EQ(failure_code([&] { ensure_log(nowhere.fs, nowhere.parms, start_time); }),
            failure::path_not_found);
}

// The sysop's line: the file the failure names (else the current name), the path the file
// layer used (else the one it finds now), the failure's own reason (else its meaning in words),
// and control bytes that cannot break the line.
TEST(FailureDiagnostic, NamesTheFileItsPathAndTheReason) {
  const Text lf_reason =
      "PARMS.BB has LF line ends; convert it to CR LF: sed -i 's/\\r*$/\\r/' PARMS.BB, or "
      "unix2dos PARMS.BB";
  struct Case {
    const char* label;
    Failure failure;
    Text current_name;
    Text number_text;
    Text line;
  };
  const Case cases[] = {
      {"a Linux error", Failure(53, FailedFile{"MSG\\BB1.MSG", "/srv/MSG/BB1.MSG", "No such file"}),
       "MSG\\MAIL.IDX", "", "Kolpar: cannot find MSG\\BB1.MSG (/srv/MSG/BB1.MSG): No such file"},
      {"about no file", Failure(13), "WP\\", "",
       "Kolpar: error 13: WP\\ (/bbs/WP/): not a number of the kind expected"},
      {"no path, no reason", Failure(61, FailedFile{"MSG\\KOLPAR-1.TMP", "", ""}), "", "1234",
       "Kolpar: error 61 at message 1234: MSG\\KOLPAR-1.TMP (/bbs/MSG/KOLPAR-1.TMP): no space "
       "left on the device"},
      {"a control byte", Failure(76, FailedFile{"W\x01P\\LAST.WPS", "", ""}), "", "",
       "Kolpar: error 76: W\\x01P\\LAST.WPS (/bbs/W\\x01P/LAST.WPS): no such directory"},
      {"an LF in the name", Failure(76, FailedFile{"WP\\\nBB_SIGN=Q0BBS\nLAST.WPS", "", ""}), "",
       "",
       "Kolpar: error 76: WP\\\\x0ABB_SIGN=Q0BBS\\x0ALAST.WPS "
       "(/bbs/WP/\\x0ABB_SIGN=Q0BBS\\x0ALAST.WPS): " +
           lf_reason},
      {"an empty name", Failure(52, "empty file name", FailedFile{{}, {}, "an empty file name"}),
       "", "", "Kolpar: cannot find  (/bbs/): an empty file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryFiles files;
    FileSystem fs(files);
    files.put("PARMS.BB", "MSG_FILE=\r\n");
    EXPECT_EQ(failure_diagnostic(c.failure, c.current_name, c.number_text, fs), c.line);
  }

  // An empty name from a PARMS.BB with LF line ends: the reason says why it is empty.
  MemoryFiles files;
  FileSystem fs(files);
  files.put("PARMS.BB", "; the host's\nMSG_FILE=MSG\\MAIL.IDX\n");
  EXPECT_EQ(failure_diagnostic(Failure(52, FailedFile{}), "", "", fs),
            "Kolpar: cannot find  (/bbs/): " + lf_reason);
  // Without a PARMS.BB there are no line ends to blame: the failure's own meaning.
  MemoryFiles without;
  FileSystem none(without);
  EXPECT_EQ(failure_diagnostic(Failure(52, FailedFile{}), "", "", none),
            "Kolpar: cannot find  (/bbs/): a file name that names no file");
}

}  // namespace
}  // namespace kolpar
