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

}  // namespace
}  // namespace kolpar
