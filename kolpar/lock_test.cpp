// The run's locks, with the built program: a run stops at once when another run holds the lock
// of any directory it writes (its own, the WP directory, the message directory), a lock file it
// cannot open stops it for good, nobody who may not write a directory can hold its lock, and two
// BBS directories that share one WP directory never run into each other.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/test_support.h"
#include "run/run_fixture_test_support.h"
#include "run/run_locks.h"

namespace kolpar {
namespace {

using testing::crlf_lines;
using testing::Message;
using testing::Outcome;
using testing::read_file;
using testing::record_bytes;
using testing::write_file;

constexpr uid_t nobody = 65534;

// The line of a run that finds a lock held: `name` ("this directory", "WP\\") at `path`.
std::string in_use(const std::string& program, const std::string& name, const std::string& path) {
  return program + ": " + name + " (" + path +
         ") is in use by Kolpar or kolpar-wp; try again later\n";
}

// What the tree holds besides its lock files: a run that is refused may have made the lock file
// of a directory it locked before the refusal, and a lock file is never removed.
std::map<std::string, std::string> without_lock_files(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) { return file.first.ends_with("/KOLPAR.LCK"); });
  return files;
}

// The built program started in `directory` with `settings` added to its environment; its output
// goes to `output` + ".out" and ".err". Its standard input is /dev/null, or closed. With a gate
// (the reading end of a pipe) it waits for one byte from it before it starts. As nobody, it drops
// root first.
struct Start {
  std::vector<std::string> arguments;
  std::string directory = ".";
  std::string output;
  std::vector<std::pair<std::string, std::string>> settings;
  bool input_closed = false;
  int gate = -1;
  const char* program = KOLPAR_BINARY;
  bool as_nobody = false;
};

pid_t start_kolpar(const Start& s) {
  const std::string out = s.output + ".out";
  const std::string err = s.output + ".err";
  // A copy where nobody can reach it, wherever the build lies.
  const std::string& program = s.as_nobody ? testing::reachable_program(s.program) : s.program;
  const pid_t child = ::fork();
  if (child != 0) return child;
  char go = 0;
  if (s.gate >= 0 && ::read(s.gate, &go, 1) != 1) ::_exit(127);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (out_fd < 0 || err_fd < 0 || null_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
      ::dup2(null_fd, 0) < 0 || ::chdir(s.directory.c_str()) != 0) {
    ::_exit(127);
  }
  for (int fd : {out_fd, err_fd, null_fd}) ::close(fd);
  if (s.input_closed) ::close(0);
  for (const auto& [name, value] : s.settings) ::setenv(name.c_str(), value.c_str(), 1);
  if (s.as_nobody &&
      (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
    ::_exit(126);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : s.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

Outcome finish(pid_t child, const std::string& output) {
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  EXPECT_EQ(waited, child);
  Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(output + ".out"),
            read_file(output + ".err")};
  std::filesystem::remove(output + ".out");
  std::filesystem::remove(output + ".err");
  return o;
}

// Beside the scratch directory, so that the outputs are no file of it.
std::string output_beside(const testing::ScratchDir& dir, const std::string& name) {
  return dir.path().substr(0, dir.path().size() - 1) + "." + name;
}

TEST(RunLocks, ThePrefixOfADirectoryValueNamesTheDirectoryItsFilesLieIn) {
  const std::pair<Text, Text> cases[] = {
      {"C:\\BB\\WP\\", "C:\\BB\\WP\\"},
      {"C:\\BB\\WP", "C:\\BB\\"},
      {"C:WP", "C:"},
      {"D:", "D:"},  // the drive's current directory, not ours
      {"Z:WP", "Z:"},
      {"z:WP", "z:"},
      {"a:WP", "a:"},
      {"WP", ""},  // "WP" + "LAST.WPS" is a file of the current directory
      {"", ""},
      {"..\\WP\\", "..\\WP\\"},
      {"A/B", "A/"},
      {"[:WP", ""},  // no drive letter
  };
  for (const auto& [prefix, directory] : cases) {
    EXPECT_EQ(prefix_directory(prefix), directory) << prefix;
  }
}

// A BBS with one request that a run would answer.
void write_bbs(const std::string& wp_dir) {
  for (const char* directory : {"WP", "MSG", "other", "low", "drive/bb/wp"}) {
    testing::make_directory(directory);
  }
  write_file("PARMS.BB",
             crlf_lines({";BBWPAG_DIR=" + wp_dir, "BB_SIGN=Q0BBS", "BID_SIGN=Q0BBS",
                         "MSG_FILE=MSG\\MAIL.IDX", "MSG_DIR=MSG\\", "SEND_WP_TO_BBS=Q0HUB"}));
  write_file("MSG/MAIL.IDX", record_bytes(Message{1}) + record_bytes(Message{77}));
  write_file("MSG/BB77.MSG", crlf_lines({"N0CALL"}));
}

// The scratch directory's path without its trailing "/".
std::string here(const testing::ScratchDir& dir) {
  return dir.path().substr(0, dir.path().size() - 1);
}

// The lock of one of its directories held by another run.
TEST(RunLocks, ARunStopsWhenAnyDirectoryItWritesIsHeldAndChangesNoFile) {
  struct Case {
    const char* name;
    const char* wp_dir;  // the ;BBWPAG_DIR value
    const char* held;    // the directory whose lock is held; "" none
    bool input_closed;
    const char* told;  // the name the line gives, and the path below the scratch directory
    const char* path;
  };
  const Case cases[] = {
      {"the current directory", "WP\\", ".", false, "this directory", ""},
      {"the current directory, with standard input closed", "WP\\", ".", true, "this directory",
       ""},
      {"the WP directory only", "WP\\", "WP", false, "WP\\", "/WP"},
      {"the WP directory found in another letter case", "LOW\\", "low", false, "LOW\\", "/low"},
      {"the message directory only", "WP\\", "MSG", false, "MSG\\", "/MSG"},
      {"the WP directory through a drive and letter case", "C:\\BB\\WP\\", "drive/bb/wp", false,
       "C:\\BB\\WP\\", "/drive/bb/wp"},
      {"a directory the run does not write", "WP\\", "other", false, nullptr, nullptr},
      {"none, with the current directory named twice", ".\\", "", false, nullptr, nullptr},
      {"none, with standard input closed", "WP\\", "", true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    write_bbs(c.wp_dir);

    std::optional<testing::HeldRunLock> held;
    if (*c.held != '\0') held.emplace(c.held);
    const auto before = testing::directory_contents();
    Start start;
    start.output = output_beside(dir, "run");
    start.settings = {{"KOLPAR_DRIVE_C", dir.path() + "drive"}};
    start.input_closed = c.input_closed;
    const Outcome o = finish(start_kolpar(start), start.output);
    if (c.told != nullptr) {
      EXPECT_EQ(o.status, 75) << o.err;
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, in_use("Kolpar", c.told, here(dir) + c.path));
      EXPECT_EQ(without_lock_files(testing::directory_contents()), without_lock_files(before));
    } else {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.err, "");
      EXPECT_NE(read_file("MSG/BB77.MSG"), crlf_lines({"N0CALL"})) << "the request is answered";
      EXPECT_TRUE(testing::file_exists("KOLPAR.LCK"));
      EXPECT_TRUE(testing::file_exists("MSG/KOLPAR.LCK"));
    }
  }
}

// kolpar-wp changes the database only under the WP directory's lock, and tells a run that holds
// it in its own words.
TEST(RunLocks, AChangeOfTheDatabaseStopsWhenARunHoldsTheWpDirectory) {
  testing::ScratchDir dir;
  write_bbs("WP\\");
  const testing::HeldRunLock held("WP");
  Start start;
  start.program = KOLPAR_WP_BINARY;
  start.arguments = {"add", "N0CALL", "--name", "Pat"};
  start.output = output_beside(dir, "wp");
  const Outcome o = finish(start_kolpar(start), start.output);
  EXPECT_EQ(o.status, 75);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, in_use("kolpar-wp", "WP\\", here(dir) + "/WP"));
  EXPECT_FALSE(testing::file_exists("WP/0L.WP"));
}

// A lock file that the run cannot open is no other run: waiting would not help. The program ends
// before its screen, naming the file, and changes nothing.
TEST(RunLocks, ALockFileThatCannotBeOpenedEndsTheRunBeforeItsScreen) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    std::function<void()> make;
    bool as_nobody;   // the tree is hers, but for the lock file made
    std::string err;  // with SCRATCH for the scratch directory
  };
  const Case cases[] = {
      {"this directory's, a symbolic link",
       KOLPAR_BINARY,
       {},
       [] { ASSERT_EQ(::symlink("other/made", "KOLPAR.LCK"), 0); },
       false,
       "Kolpar: KOLPAR.LCK (SCRATCH/KOLPAR.LCK): a symbolic link: the lock cannot be taken\n"},
      {"the WP directory's, a link to a file",
       KOLPAR_BINARY,
       {},
       [] { ASSERT_EQ(::symlink("../PARMS.BB", "WP/KOLPAR.LCK"), 0); },
       false,
       "Kolpar: WP\\KOLPAR.LCK (SCRATCH/WP/KOLPAR.LCK): a symbolic link: the lock cannot be "
       "taken\n"},
      {"the message directory's, a FIFO",
       KOLPAR_BINARY,
       {},
       [] { ASSERT_EQ(::mkfifo("MSG/KOLPAR.LCK", 0666), 0); },
       false,
       "Kolpar: MSG\\KOLPAR.LCK (SCRATCH/MSG/KOLPAR.LCK): a FIFO: the lock cannot be taken\n"},
      {"the WP directory's, root's 0600, run as another user",
       KOLPAR_BINARY,
       {},
       [] { write_file("WP/KOLPAR.LCK", ""); },
       true,
       "Kolpar: WP\\KOLPAR.LCK (SCRATCH/WP/KOLPAR.LCK): Permission denied: the lock cannot be "
       "taken\n"},
      {"kolpar-wp, the WP directory's, a link",
       KOLPAR_WP_BINARY,
       {"add", "N0CALL"},
       [] { ASSERT_EQ(::symlink("../other/made", "WP/KOLPAR.LCK"), 0); },
       false,
       "kolpar-wp: WP\\KOLPAR.LCK (SCRATCH/WP/KOLPAR.LCK): a symbolic link: the lock cannot be "
       "taken\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    testing::ScratchDir dir;
    write_bbs("WP\\");
    if (c.as_nobody) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
      }
      ASSERT_EQ(::chown(".", nobody, nobody), 0);
      ASSERT_EQ(::chmod(".", 0755), 0);
    }
    c.make();
    const auto before = testing::directory_contents();
    Start start;
    start.program = c.program;
    start.arguments = c.arguments;
    start.output = output_beside(dir, "run");
    start.as_nobody = c.as_nobody;
    const Outcome o = finish(start_kolpar(start), start.output);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "") << "no screen";
    std::string err = c.err;
    err.replace(err.find("SCRATCH"), 7, here(dir));
    EXPECT_EQ(o.err, err);
    EXPECT_EQ(without_lock_files(testing::directory_contents()), without_lock_files(before));
    EXPECT_FALSE(testing::file_exists("other/made")) << "a link is never followed";
    EXPECT_EQ(read_file("MSG/BB77.MSG"), crlf_lines({"N0CALL"}));
  }
}

// Nobody, in no group of the BBS, may open every directory of the tree and hold flock on it; she
// cannot open a lock file at all (0600), so she holds no lock, not even a read lock, and the run
// goes on.
TEST(RunLocks, AUserWhoMayNotWriteTheDirectoriesCannotStopARun) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can drop to another user";
  testing::ScratchDir dir;
  write_bbs("WP\\");
  ASSERT_EQ(::chmod(".", 0755), 0);
  {
    const testing::HeldRunLock current(".");  // a run made the lock files once
    const testing::HeldRunLock wp("WP");
    const testing::HeldRunLock messages("MSG");
  }
  for (const char* lock : {"KOLPAR.LCK", "WP/KOLPAR.LCK", "MSG/KOLPAR.LCK"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(lock, &st), 0) << lock;
    EXPECT_EQ(st.st_mode & 07777, 0600) << lock;
  }

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t her = ::fork();
  ASSERT_GE(her, 0);
  if (her == 0) {
    ::close(ready[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
      ::_exit(1);
    }
    char told = 'y';
    for (const char* directory : {".", "WP", "MSG"}) {
      const int fd = ::open(directory, O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) told = 'f';
      const std::string lock = std::string(directory) + "/KOLPAR.LCK";
      if (::open(lock.c_str(), O_RDONLY | O_NONBLOCK) >= 0 || errno != EACCES) told = 'o';
    }
    if (::write(ready[1], &told, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char told = 0;
  ASSERT_EQ(::read(ready[0], &told, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(told, 'y') << "f: she holds no flock on a directory; o: she opened a lock file";

  Start start;
  start.output = output_beside(dir, "run");
  const Outcome o = finish(start_kolpar(start), start.output);
  ::kill(her, SIGKILL);
  int status = 0;
  ::waitpid(her, &status, 0);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(read_file("MSG/BB77.MSG"), crlf_lines({"N0CALL"})) << "the request is answered";
}

// A WP directory the run's user may not write, holding no lock file, is not locked: it still
// answers (its state and log written in place), and nothing is made in it.
TEST(RunLocks, AReadOnlyWpDirectoryWithoutALockFileStillAnswers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can drop to another user";
  testing::ScratchDir dir;
  write_bbs("WP\\");
  write_file("WP/0L.WP", crlf_lines({"C~N0CALL N~Pat "}));
  write_file("WP/LAST.WPS", " 1\r\n");
  write_file("WP/KOLPAR.LOG", "");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chown(".", nobody, nobody), 0);
  ASSERT_EQ(::chmod(".", 0755), 0);
  ASSERT_EQ(::chown("WP", 0, 0), 0);
  ASSERT_EQ(::chmod("WP", 0755), 0);

  Start start;
  start.output = output_beside(dir, "run");
  start.as_nobody = true;
  const Outcome o = finish(start_kolpar(start), start.output);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(read_file("MSG/BB77.MSG").find("Name       - Pat"), std::string::npos);
  EXPECT_EQ(read_file("WP/LAST.WPS"), " 77\r\n");
  EXPECT_FALSE(testing::file_exists("WP/KOLPAR.LCK"));
  EXPECT_TRUE(testing::file_exists("KOLPAR.LCK"));
  EXPECT_TRUE(testing::file_exists("MSG/KOLPAR.LCK"));
}

// A member of the BBS's group puts her link in the place of the WP directory, to a directory
// outside the tree that only root may write: a root run locks nothing through it and makes no
// lock file there (nor any other file), as it follows no link of hers anywhere.
TEST(RunLocks, NoLockFileIsMadeThroughAnotherUsersLinkInPlaceOfADirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the link away";
  testing::ScratchDir dir;
  write_bbs("WP\\");
  const std::string outside = output_beside(dir, "outside");
  std::filesystem::remove_all(outside);
  ASSERT_TRUE(std::filesystem::create_directory(outside));
  std::filesystem::remove_all("WP");
  ASSERT_EQ(::symlink(outside.c_str(), "WP"), 0);
  ASSERT_EQ(::lchown("WP", nobody, nobody), 0);

  Start start;
  start.output = output_beside(dir, "run");
  finish(start_kolpar(start), start.output);
  EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing made through her link";
  EXPECT_TRUE(testing::file_exists("KOLPAR.LCK"));
  EXPECT_TRUE(testing::file_exists("MSG/KOLPAR.LCK"));
  std::filesystem::remove_all(outside);
}

// Two BBS directories, A and B, whose ;BBWPAG_DIR is one directory WP beside them, started
// together again and again. Each run must end normally or stop at once, and no file of one BBS
// may take bytes of the other: its replies, index records and forward messages are its own.
TEST(RunLocks, TwoBbsesSharingAWpDirectoryNeverRunIntoEachOther) {
  testing::ScratchDir dir;
  testing::make_directory("WP");
  write_file("WP/0L.WP", crlf_lines({"C~N0XKL N~Alpha ", "C~N0YJL N~Bravo "}));
  struct Bbs {
    std::string name;    // its directory
    std::string mark;    // in every callsign and sign of its own, and nowhere else
    std::string answer;  // what its replies hold
  };
  const Bbs bbses[] = {{"A", "XK", "Name       - Alpha\r\n"},
                       {"B", "YJ", "Name       - Bravo\r\n"}};
  // A callsign that its WP file holds, and one that is forwarded.
  const auto request_text = [](const Bbs& bbs, int i) {
    return crlf_lines({"N0" + bbs.mark + "L", "K" + std::to_string(i) + bbs.mark});
  };
  for (const Bbs& bbs : bbses) {
    testing::make_directory(bbs.name + "/MSG");
    write_file(bbs.name + "/PARMS.BB",
               crlf_lines({";BBWPAG_DIR=..\\WP\\", "BB_SIGN=Q0" + bbs.mark + "S",
                           "BID_SIGN=Q0" + bbs.mark + "S", "MSG_FILE=MSG\\MAIL.IDX",
                           "MSG_DIR=MSG\\", "SEND_WP_TO_BBS=Q0" + bbs.mark + "H"}));
  }

  for (int round = 1; round <= 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round gives every BBS three new requests. They share LAST.WPS, so each run starts
    // from the beginning of its index.
    for (const Bbs& bbs : bbses) {
      std::string index = record_bytes(Message{1});
      for (int i = 0; i < 3; ++i) {
        const int number = round * 10 + i;
        index += record_bytes(Message{number, "WP", "", "Q1" + bbs.mark + "F"});
        write_file(bbs.name + "/MSG/BB" + std::to_string(number) + ".MSG", request_text(bbs, i));
      }
      write_file(bbs.name + "/MSG/MAIL.IDX", index);
    }
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<std::pair<pid_t, std::string>> children;
    for (const Bbs& bbs : bbses) {
      Start start;
      start.arguments = {"R1"};
      start.directory = bbs.name;
      start.output = output_beside(dir, bbs.name);
      start.gate = gate[0];
      children.emplace_back(start_kolpar(start), start.output);
    }
    ASSERT_EQ(::write(gate[1], "go", 2), 2);
    for (int fd : gate) ::close(fd);

    for (std::size_t b = 0; b < 2; ++b) {
      const Bbs& bbs = bbses[b];
      const Bbs& other = bbses[1 - b];
      SCOPED_TRACE(bbs.name);
      const Outcome o = finish(children[b].first, children[b].second);
      EXPECT_TRUE(o.status == 0 || o.status == 75) << o.status << "\n" << o.out << o.err;
      EXPECT_EQ(o.out.find("ERROR"), std::string::npos) << o.out << o.err;
      EXPECT_EQ(o.out.find("Cant find"), std::string::npos) << o.out << o.err;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.name)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = read_file(entry.path().string());
        EXPECT_EQ(bytes.find(other.mark), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(other.answer), std::string::npos) << entry.path();
      }
      if (o.status == 75) continue;
      EXPECT_EQ(o.err, "");
      for (int i = 0; i < 3; ++i) {
        const std::string text =
            read_file(bbs.name + "/MSG/BB" + std::to_string(round * 10 + i) + ".MSG");
        EXPECT_NE(text.find(bbs.answer), std::string::npos) << "message " << round * 10 + i;
      }
    }
  }
}

}  // namespace
}  // namespace kolpar
