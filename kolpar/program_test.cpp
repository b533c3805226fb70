// The program itself, started as the sysop starts it: its own options, the run lock, the
// screen written as plain text when standard output is not a terminal, drives and letter case.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/test_support.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::crlf_lines;
using testing::read_file;
using testing::write_file;

using testing::directory_contents;
using testing::Outcome;

// Runs the program in the current directory.
Outcome run_program(const std::string& arguments, const std::string& environment = "") {
  return testing::run_binary(KOLPAR_BINARY, arguments, environment);
}

bool directory_is_empty() {
  return std::filesystem::is_empty(std::filesystem::current_path());
}

TEST(Program, OwnOptionsTouchNoFile) {
  testing::ScratchDir dir;
  const Outcome help = run_program("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: kolpar [-v] [-n] [R<number>]"), std::string::npos);
  EXPECT_NE(help.out.find("KOLPAR_DRIVE_"), std::string::npos);
  EXPECT_NE(help.out.find("--check"), std::string::npos);
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << "wraps on an 80-column terminal: " << line;
  }
  EXPECT_EQ(help.err, "");

  const Outcome version = run_program("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Kolpar V2.12Ha\n");

  // The upper-cased "--VERSIO" holds an R: it must never become a restart argument.
  for (const char* mistyped : {"--versio", "--help me", "--"}) {
    const Outcome o = run_program(mistyped);
    EXPECT_EQ(o.status, 2) << mistyped;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("Kolpar: unknown option ") + mistyped + " (try --help)\n");
  }
  EXPECT_TRUE(directory_is_empty());
}

// A tail is the program's option, a mistyped option or a restart argument; only the last
// starts a run. The BBS holds requests 3, 6 and 78 with one callsign each and no LAST.WPS, so
// the count of queries shows where the scan stopped.
TEST(Program, TailsAreOptionsMistypedOptionsOrRestartArguments) {
  const std::string help = run_program("--help").out;
  struct Case {
    const char* tail;
    int status;
    std::string out;  // a pattern
    std::string err;
    int queries;  // -1: no run, no file touched
  };
  const std::string unknown = "Kolpar: unknown option ";
  const Case cases[] = {
      {"-h", 0, "Usage: kolpar \\[-v\\] \\[-n\\] \\[R<number>\\][^]*", "", -1},
      {"-V", 0, "Kolpar V2\\.12Ha\n", "", -1},
      {"-x", 2, "", unknown + "-x (try --help)\n", -1},
      {"-v -q", 2, "", unknown + "-q (try --help)\n", -1},
      {"-version", 2, "", unknown + "-version (try --help)\n", -1},
      {"--versio", 2, "", unknown + "--versio (try --help)\n", -1},
      {"-R5", 2, "", unknown + "-R5 (try --help)\n", -1},
      {"", 0, "", "", 3},
      {"R5", 0, "", "", 2},
      {"r 5", 0, "", "", 2},
      {"X R 77", 0, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tail \"") + c.tail + "\"");
    testing::ScratchDir dir;
    write_file("PARMS.BB", testing::default_parms());
    testing::make_directory("MSG");
    testing::make_directory("WP");
    write_file("MSG/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                   testing::record_bytes(testing::Message{3}) +
                                   testing::record_bytes(testing::Message{6}) +
                                   testing::record_bytes(testing::Message{78}));
    for (const char* text : {"MSG/BB3.MSG", "MSG/BB6.MSG", "MSG/BB78.MSG"}) {
      write_file(text, crlf_lines({"N0CALL"}));
    }
    write_file("WP/0L.WP", crlf_lines({"C~N0CALL N~Pat "}));
    const auto before = directory_contents();

    const Outcome o = run_program(c.tail);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    if (c.queries < 0) {
      EXPECT_TRUE(std::regex_match(o.out, std::regex(c.out))) << o.out;
      EXPECT_EQ(directory_contents(), before);
      continue;
    }
    EXPECT_TRUE(
        std::regex_match(o.out, std::regex("SRV>:Kolpar ran at \\(\\d\\d:\\d\\d:\\d\\d\\)  " +
                                           std::to_string(c.queries) + " Queries processed\n")))
        << o.out;
    EXPECT_EQ(read_file("WP/LAST.WPS"), " 78\r\n");
    EXPECT_EQ(read_file("MSG/BB3.MSG") == crlf_lines({"N0CALL"}), c.queries < 3)
        << "message 3 is answered only when the scan reaches it";
  }
  EXPECT_EQ(run_program("-h").out, help);
}

TEST(Program, ASecondRunInTheSameDirectoryWaitsForNothing) {
  testing::ScratchDir dir;
  write_file("PARMS.BB", testing::default_parms());
  std::optional<testing::HeldRunLock> held(".");

  const Outcome o = run_program("");
  EXPECT_EQ(o.status, 75);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Kolpar: this directory (" + std::filesystem::current_path().string() +
                       ") is in use by Kolpar or kolpar-wp; try again later\n");
  EXPECT_FALSE(testing::file_exists("WP"));

  held.reset();
  testing::make_directory("MSG");
  testing::make_directory("WP");
  write_file("MSG/MAIL.IDX", "");
  EXPECT_EQ(run_program("").status, 0) << "the lock ends with the process that held it";
}

TEST(Program, WritesTheScreenAsPlainTextWhenNotOnATerminal) {
  testing::ScratchDir dir;
  const Outcome missing = run_program("");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Cant find PARMS.BBa processing started for Linux\n");
  EXPECT_EQ(missing.err, "Kolpar: cannot find PARMS.BB (" + dir.path() +
                             "PARMS.BB): No such file or directory\n");

  write_file("PARMS.BB", crlf_lines({"MSG_FILE=MAIL.IDX"}));
  write_file("MAIL.IDX", "");
  const Outcome normal = run_program("");
  EXPECT_EQ(normal.status, 0);
  EXPECT_TRUE(std::regex_match(
      normal.out, std::regex(R"(SRV>:Kolpar ran at \(\d\d:\d\d:\d\d\)  0 Queries processed\n)")))
      << normal.out;
}

// A FIFO where the run expects a file would wait for a writer for ever, holding the run lock;
// it is refused with 75 through the policy in force instead, and the run ends. A FIFO as a
// request's text, which anybody who may write the message directory can make, stops nothing: the
// request is left with a warning, and the scan goes on.
TEST(Program, AFifoInPlaceOfAFileEndsTheRunWith75) {
  struct Case {
    const char* fifo;
    int status;
    const char* report;      // empty: none
    std::string diagnostic;  // after the directory's path
    const char* last;        // LAST.WPS after the run
  };
  // (A FIFO as PARMS.BB is a PARMS.BB the run does not trust: it ends as for a missing one.)
  const Case cases[] = {
      {"MSG/BB1234.MSG", 0, "",
       "Kolpar: message 1234 from Q1ABC not answered: MSG\\BB1234.MSG (%MSG/BB1234.MSG) is a FIFO",
       " 1234\r\n"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.fifo);
    testing::ScratchDir dir;
    c.diagnostic.replace(c.diagnostic.find('%'), 1, dir.path());
    testing::make_directory("MSG");
    testing::make_directory("WP");
    write_file("PARMS.BB", testing::default_parms());
    write_file("WP/LAST.WPS", " 1000\r\n");
    write_file("MSG/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                   testing::record_bytes(testing::Message{1234}));
    std::filesystem::remove(c.fifo);
    ASSERT_EQ(mkfifo(c.fifo, 0666), 0);

    const Outcome o = run_program("");
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.diagnostic + "\n");
    const std::size_t first_line_end = o.out.find('\n') + 1;
    EXPECT_TRUE(std::regex_match(
        o.out.substr(0, first_line_end),
        std::regex(R"(SRV>:Kolpar ran at \(\d\d:\d\d:\d\d\)  0 Queries processed\n)")))
        << o.out;
    EXPECT_EQ(o.out.substr(first_line_end), *c.report == 0 ? "" : std::string(c.report) + "\n");
    EXPECT_EQ(read_file("WP/LAST.WPS"), c.last);
  }
}

// A link of another user's where the run writes its state is never followed: the sysop reads
// why on standard error, and the file it points to is left as it was.
TEST(Program, AnotherUsersLinkIsPassedOverWithAWarning) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  testing::ScratchDir dir;
  testing::make_directory("MSG");
  testing::make_directory("WP");
  write_file("PARMS.BB", testing::default_parms());
  write_file("MSG/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                 testing::record_bytes(testing::Message{1234, "ALL"}));
  write_file("SECRET", "root's own\n");
  ASSERT_EQ(symlink("../SECRET", "WP/LAST.WPS"), 0);
  ASSERT_EQ(lchown("WP/LAST.WPS", 65534, 65534), 0);
  const std::string path = std::filesystem::current_path().string() + "/WP/LAST.WPS";
  const passwd* nobody = getpwuid(65534);
  const std::string warning = "Kolpar: " + path + ": not followed: a link owned by " +
                              (nobody != nullptr ? nobody->pw_name : "65534") + "\n";

  // A dry run, which reads the state through the same link, says so too.
  const Outcome dry = run_program("-n");
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, warning);

  const Outcome o = run_program("");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, warning);
  EXPECT_EQ(read_file("SECRET"), "root's own\n");
  struct stat st {};
  ASSERT_EQ(lstat("WP/LAST.WPS", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself gave way to the state file";
  EXPECT_EQ(read_file("WP/LAST.WPS"), " 1234\r\n");
}

// Every file a run creates is the run user's own, with the mode its umask leaves of rw-rw-rw-:
// the state file, the log, the forward file, the reply text of a request that had none, and the
// message index where there was none (a run that logs nothing leaves no log). The lock files are
// the exception: 0600 in directories that only their owner writes, whatever the umask. Run as
// another user than root where the test can drop root, so that the owner means something and no
// right of root's hides a wrong mode.
TEST(Program, EveryFileARunCreatesHasTheModeItsUmaskLeaves) {
  struct Case {
    const char* what;
    mode_t umask;
    bool index;  // the message index holds requests (else it is empty)
    mode_t mode;
    std::set<std::string> created;
  };
  const Case cases[] = {
      {"umask 022",
       022,
       true,
       0644,
       {"CONTINUE.OUT", "MSG/BB79.MSG", "WP/KOLPAR.LOG", "WP/LAST.WPS"}},
      {"umask 027",
       027,
       true,
       0640,
       {"CONTINUE.OUT", "MSG/BB79.MSG", "WP/KOLPAR.LOG", "WP/LAST.WPS"}},
      {"umask 022, an empty message index", 022, false, 0644, {"WP/LAST.WPS"}},
      {"umask 0", 0, true, 0666, {"CONTINUE.OUT", "MSG/BB79.MSG", "WP/KOLPAR.LOG", "WP/LAST.WPS"}},
  };
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();
  // The user the run drops to must reach the program and the tree.
  const testing::ProgramCopy kolpar(KOLPAR_BINARY);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    if (const std::string closed = testing::closed_to_others(".."); root && !closed.empty()) {
      GTEST_SKIP() << "the scratch directory lies in " << closed
                   << ", which the unprivileged user the run drops to cannot enter (TMPDIR)";
    }
    testing::make_directory("MSG");
    testing::make_directory("WP");
    write_file("PARMS.BB", testing::default_parms());
    write_file("WP/0L.WP", crlf_lines({"C~N0CALL N~Pat "}));
    // 77 is found, 78 forwarded, and 79 has no text: its reply is a new file.
    if (c.index) {
      write_file("MSG/MAIL.IDX",
                 testing::record_bytes(testing::Message{1}) +
                     testing::record_bytes(testing::Message{77}) +
                     testing::record_bytes(testing::Message{78}) +
                     testing::record_bytes(testing::Message{79, "WP", "", "Q1ABC", "I N0CALL"}));
      write_file("MSG/BB77.MSG", crlf_lines({"N0CALL"}));
      write_file("MSG/BB78.MSG", crlf_lines({"Q2XYZ"}));
    } else {
      write_file("MSG/MAIL.IDX", "");
    }
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
      before.insert(entry.path().lexically_relative(".").string());
      if (root) {
        ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0);
      }
    }
    if (root) {
      ASSERT_EQ(chown(".", user, user), 0);
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      umask(c.umask);
      const int null_fd = open("/dev/null", O_RDWR);
      if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
        _exit(126);
      }
      if (root && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
        _exit(125);
      }
      execl(kolpar.path().c_str(), kolpar.path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::set<std::string> created;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
      const std::string name = entry.path().lexically_relative(".").string();
      if (before.count(name) != 0) continue;
      created.insert(name);
      struct stat st {};
      ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(st.st_mode & 07777, name.ends_with("KOLPAR.LCK") ? 0600 : c.mode) << name;
      EXPECT_EQ(st.st_uid, user) << name;
    }
    std::set<std::string> expected = c.created;
    expected.insert({"KOLPAR.LCK", "MSG/KOLPAR.LCK", "WP/KOLPAR.LCK"});
    EXPECT_EQ(created, expected);
  }
}

// Runs the program in the current directory under umask 022, as root or, dropping root, as
// `user`, with standard input and output on the null device; gives its exit status.
int run_quietly_as(bool as_root, uid_t user) {
  const std::string& program = testing::reachable_program(KOLPAR_BINARY);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    umask(022);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
      _exit(126);
    }
    if (!as_root && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
      _exit(125);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A root run in a tree that another user owns leaves that user's files behind: what it creates
// gets the directory's owner and group and the mode the umask leaves, so that the next run as
// that user finds nothing of root's that it cannot write. That run then answers a request whose
// text has a second name, in a snapshot kept with `cp -al`: the text is replaced, and the
// snapshot keeps the request.
TEST(Program, ARootRunKeepsTheTreesOwnerAndARunAsThatUserGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as root in another user's tree";
  constexpr uid_t user = 65534;
  constexpr gid_t group = 65534;
  testing::ScratchDir dir;
  testing::make_directory("MSG");
  testing::make_directory("WP");
  testing::make_directory("SNAP");
  write_file("WP/0L.WP", crlf_lines({"C~N0CALL N~Pat "}));
  write_file("MSG/MAIL.IDX",
             testing::record_bytes(testing::Message{1}) +
                 testing::record_bytes(testing::Message{77}) +
                 testing::record_bytes(testing::Message{78}) +
                 testing::record_bytes(testing::Message{79, "WP", "", "Q1ABC", "I N0CALL"}));
  write_file("MSG/BB77.MSG", crlf_lines({"N0CALL"}));
  write_file("MSG/BB78.MSG", crlf_lines({"Q2XYZ"}));
  std::set<std::string> before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    before.insert(entry.path().lexically_relative(".").string());
    ASSERT_EQ(lchown(entry.path().c_str(), user, group), 0);
  }
  ASSERT_EQ(chown(".", user, group), 0);
  ASSERT_EQ(chmod(".", 0755), 0);
  // Root's own, as a root run takes it.
  write_file("PARMS.BB", testing::default_parms());
  ASSERT_EQ(chmod("PARMS.BB", 0644), 0);
  before.insert("PARMS.BB");

  ASSERT_EQ(run_quietly_as(true, user), 0);
  std::set<std::string> created;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    const std::string name = entry.path().lexically_relative(".").string();
    if (name == "PARMS.BB") continue;
    struct stat st {};
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, user) << name;
    EXPECT_EQ(st.st_gid, group) << name;
    if (before.count(name) != 0 || name.ends_with("KOLPAR.LCK")) continue;
    created.insert(name);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
  }
  EXPECT_EQ(created, (std::set<std::string>{"CONTINUE.OUT", "MSG/BB79.MSG", "WP/KOLPAR.LOG",
                                            "WP/LAST.WPS"}));

  const std::string request = crlf_lines({"N0CALL"});
  write_file("MSG/BB80.MSG", request);
  ASSERT_EQ(chown("MSG/BB80.MSG", user, group), 0);
  ASSERT_EQ(link("MSG/BB80.MSG", "SNAP/BB80.MSG"), 0);
  {
    std::ofstream index("MSG/MAIL.IDX", std::ios::binary | std::ios::app);
    index << testing::record_bytes(testing::Message{80});
  }
  ASSERT_EQ(run_quietly_as(false, user), 0) << "the run as the tree's owner";
  EXPECT_NE(read_file("MSG/BB80.MSG").find("Name       - Pat\r\n"), std::string::npos);
  EXPECT_EQ(read_file("SNAP/BB80.MSG"), request) << "the other name keeps the request";
  EXPECT_EQ(read_file("WP/LAST.WPS"), " 80\r\n");
}

// A tree copied from DOS with its names in lower case, on a drive named by the environment.
TEST(Program, FindsTheBbsThroughADriveAndLetterCase) {
  testing::ScratchDir dir;
  const std::string drive = dir.path() + "drive";
  testing::make_directory(drive + "/bb/msg");
  testing::make_directory(drive + "/bb/wp");
  write_file("PARMS.BB", crlf_lines({";BBWPAG_DIR=C:\\BB\\WP\\", "BB_SIGN=Q0BBS", "BID_SIGN=Q0BBS",
                                     "MSG_FILE=C:\\BB\\MSG\\MAIL.IDX", "MSG_DIR=C:\\BB\\MSG\\",
                                     "SEND_WP_TO_BBS=Q0HUB"}));
  write_file(drive + "/bb/msg/mail.idx", testing::record_bytes(testing::Message{1}) +
                                             testing::record_bytes(testing::Message{77}));
  write_file(drive + "/bb/msg/bb77.msg", crlf_lines({"N0CALL"}));
  write_file(drive + "/bb/wp/0l.wp", crlf_lines({"C~N0CALL N~Pat "}));

  const Outcome o = run_program("", "KOLPAR_DRIVE_C=" + drive);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(read_file(drive + "/bb/msg/bb77.msg").find("Name       - Pat\r\n"), std::string::npos);
  EXPECT_EQ(read_file(drive + "/bb/wp/LAST.WPS"), " 77\r\n") << "a new file keeps its name";
  EXPECT_TRUE(testing::file_exists(drive + "/bb/wp/KOLPAR.LOG"));

  // Without the drive setting, drive C does not exist.
  const Outcome no_drive = run_program("");
  EXPECT_EQ(no_drive.status, 1);
  EXPECT_EQ(
      no_drive.err,
      "Kolpar: error 76: C:\\BB\\WP\\LAST.WPS ($KOLPAR_DRIVE_C/BB/WP/LAST.WPS): drive C: has no "
      "directory (KOLPAR_DRIVE_C is not set)\n");
  EXPECT_TRUE(std::regex_match(
      no_drive.out, std::regex(R"(SRV>:Kolpar ran at \(\d\d:\d\d:\d\d\)  0 Queries processed\n)"
                               R"(\*\*\* Kolpar \*\*\* ERROR # > 76 Message # >\n)")))
      << no_drive.out;
}

}  // namespace
}  // namespace kolpar
