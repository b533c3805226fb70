// kolpar -n over a copy of the sample BBS, as a sysop tries it before the first run: not a
// byte, a time or a name changes, no lock is taken, and what it says is what kolpar -v then
// does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "core/files.h"
#include "platform/posix_files.h"
#include "platform/test_support.h"
#include "run/journal.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::Outcome;
using testing::read_file;
using testing::write_file;

Outcome run_program(const std::string& arguments) {
  return testing::run_binary(KOLPAR_BINARY, arguments);
}

// The sample BBS, with a WP file under 4 bytes that one of its callsigns looks in (a run
// deletes it).
void copy_sample() {
  std::filesystem::copy(std::string(KOLPAR_SOURCE_DIR) + "/examples/bbs", ".",
                        std::filesystem::copy_options::recursive);
  write_file("WP/0X.WP", "ab");
  write_file("MSG/BB101.MSG", read_file("MSG/BB101.MSG") + "Q1ABX\r\n");
}

// The current directory and everything below it: the name, inode, kind and mode, links, size,
// modification and change times, and the bytes of every file (access times aside).
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> entries;
  const auto note = [&](const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    std::ostringstream state;
    state << st.st_ino << ' ' << st.st_mode << ' ' << st.st_nlink << ' ' << st.st_size << ' '
          << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.'
          << st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode)) state << ' ' << read_file(path.string());
    entries[path.string()] = state.str();
  };
  note(".");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) note(entry.path());
  return entries;
}

// The lines of a dry run's requests that would be answered, as -v says them once answered.
std::string as_verbose(const std::string& dry_out) {
  std::string lines;
  std::istringstream in(dry_out);
  const std::regex would("(message \\d+ from .*): would be answered, (.*)");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, would))
      lines += "Kolpar: " + m[1].str() + ": answered, " + m[2].str() + "\n";
  }
  return lines;
}

// The lines of -v, whatever else stands on standard error.
std::string verbose_lines(const std::string& err) {
  std::string lines;
  std::istringstream in(err);
  const std::regex answered("Kolpar: message \\d+ from .*: answered, .*");
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, answered)) lines += line + "\n";
  }
  return lines;
}

// The sample's requests but 101, newest first, and then 101.
const std::string newer_lines =
    "message 109 from Q3EFG: would not be answered: callsign N0CALL/P belongs to no WP file group\n"
    "message 108 from Q2BCD: would be answered, 0 found, 0 forwarded, 0 skipped\n"
    "message 107 from Q1ABC: would be answered, 0 found, 1 forwarded, 0 skipped\n"
    "message 106 from Q9VWX: would be answered, 2 found, 0 forwarded, 1 skipped\n"
    "message 103 from Q6MNO: would be answered, 0 found, 0 forwarded, 0 skipped\n"
    "message 102 from Q5JKL: would be answered, 1 found, 0 forwarded, 0 skipped\n";
const std::string sample_lines = newer_lines +
                                 "message 101 from Q1ABC: would be answered, 2 found, 3 "
                                 "forwarded, 0 skipped\n"
                                 "6 requests would be answered; 1 abandoned\n";

// While another process holds the run lock, which a run would wait for none of and end on.
TEST(DryRunProgram, ChangesNothingTakesNoLockAndSaysWhatTheRunThenDoes) {
  testing::ScratchDir dir;
  copy_sample();
  std::optional<testing::HeldRunLock> held(".");
  const auto before = snapshot();

  for (const char* options : {"-n", "--dry-run", "-v -n"}) {
    SCOPED_TRACE(options);
    const Outcome dry = run_program(options);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, sample_lines) << "no screen, one line a request";
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(run_program("").status, 75) << "the lock is held: a run would not start";
  held.reset();

  const Outcome real = run_program("-v");
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(verbose_lines(real.err), as_verbose(sample_lines)) << real.err;
  EXPECT_FALSE(testing::file_exists("WP/0X.WP")) << "the run deletes what the dry run kept";
  EXPECT_EQ(read_file("WP/LAST.WPS"), " 109\r\n");
  EXPECT_EQ(run_program("-n").out, "0 requests would be answered; 0 abandoned\n");
}

// A journal that a stopped run left stays as it is; the dry run says what the next run does
// with it, and passes by the request it holds.
TEST(DryRunProgram, LeavesAJournalAloneAndSaysWhatTheNextRunDoes) {
  testing::ScratchDir dir;
  copy_sample();
  Journal journal;
  RequestWrites w;
  w.message_number = 101;
  w.record_number = 3;  // after the first record and message 100
  w.reply = "\r\nreply\r\n";
  w.record_before = read_file("MSG/MAIL.IDX").substr(544, 272);
  w.reply_record = w.record_before;
  {
    // As the run that journaled it found the text, so that the next run completes it.
    PosixFiles files;
    FileSystem fs(files);
    note_text_before(fs, "MSG\\BB101.MSG", w);
  }
  journal.requests.push_back(w);
  write_file("KOLPAR.JNL", encode_journal(journal));
  ASSERT_EQ(::chmod("KOLPAR.JNL", 0600), 0);
  const auto before = snapshot();

  const std::string from_journal =
      "message 101 from Q1ABC: would be answered from the journal of a stopped run\n";
  const Outcome dry = run_program("-n");
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, "a journal of message 101 is there: the next run completes it first\n" +
                         from_journal + newer_lines +
                         "6 requests would be answered; 1 abandoned\n");
  EXPECT_EQ(snapshot(), before);

  // The run completes it, and -v says so of its request as of every other one.
  const Outcome real = run_program("-v");
  EXPECT_EQ(real.status, 0);
  EXPECT_NE(real.err.find("Kolpar: message 101 from Q1ABC: answered from the journal of a stopped "
                          "run\n"),
            std::string::npos)
      << real.err;
}

// A BBS directory that the run's user may not write: the journal cannot be made there, so the
// run ends at its first group of answers, having answered nothing. The dry run says so in the
// run's own line, with the absolute path, and exits as the run does.
TEST(DryRunProgram, ForeseesARunThatCannotMakeItsJournal) {
  testing::ScratchDir dir;
  copy_sample();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(".", 65534, 65534), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
  }
  ASSERT_EQ(::chmod(".", 0555), 0);
  const std::string line = "Kolpar: error 75 at message 108: KOLPAR.JNL (" + dir.path() +
                           "KOLPAR.JNL): Permission denied";

  const std::optional<Outcome> dry = testing::run_binary_unprivileged(KOLPAR_BINARY, "-n");
  const std::optional<Outcome> real = testing::run_binary_unprivileged(KOLPAR_BINARY, "");
  ASSERT_EQ(::chmod(".", 0755), 0);
  if (!dry || !real) GTEST_SKIP() << "the program cannot be started as a user without privileges";
  EXPECT_EQ(dry->status, 1);
  const std::size_t last = dry->out.rfind('\n', dry->out.size() - 2);
  EXPECT_EQ(dry->out.substr(last + 1), "the run would end: " + line + "\n") << dry->out;
  EXPECT_EQ(dry->out.find("would be answered;"), std::string::npos) << "no summary";
  EXPECT_EQ(real->status, 1);
  EXPECT_NE(real->err.find(line + "\n"), std::string::npos) << real->err;
}

// Traced: the dry run opens nothing but for reading, and creates, removes, renames, cuts,
// flushes, locks and stamps nothing.
TEST(DryRunProgram, OpensNothingForWriting) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  testing::ScratchDir dir;
  copy_sample();
  const std::string trace = "../" + std::filesystem::current_path().filename().string() + ".trace";
  // A leak check cannot run under a tracer; the sanitizers' other checks still do.
  const Outcome traced =
      testing::run_binary("strace -f -qq -o " + trace + " -e trace=%file,%desc " + KOLPAR_BINARY,
                          "-n", "ASAN_OPTIONS=detect_leaks=0");
  if (traced.status != 0 || !testing::file_exists(trace)) {
    GTEST_SKIP() << "strace cannot trace here: " << traced.err;
  }
  const std::string calls = read_file(trace);
  std::filesystem::remove(trace);
  EXPECT_EQ(traced.out, sample_lines);
  ASSERT_NE(calls.find("MAIL.IDX"), std::string::npos) << "the trace holds the run's calls";
  const std::regex change(
      "O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|F_OFD_SETLK|F_SETLK|\\b(unlink|unlinkat|rename|renameat|"
      "renameat2|mkdir|"
      "mkdirat|rmdir|symlink|symlinkat|link|linkat|flock|fsync|fdatasync|syncfs|sync_file_range|"
      "truncate|ftruncate|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|setxattr|fsetxattr|"
      "lsetxattr|removexattr|fremovexattr|pwrite64|pwritev|pwritev2|utimensat|utimes)\\(");
  std::istringstream lines(calls);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(std::regex_search(line, change)) << line;
  }
}

}  // namespace
}  // namespace kolpar
