// Whose PARMS.BB the three programs take, on a real BBS tree shared by a group: the tree is the
// BBS's user's (directories 2775, as the host's users and tools share them), and each program
// runs as root, as the BBS's user or as Kolpar's own user in the group, in a child that drops
// root. A PARMS.BB they refuse ends the program before anything of the tree is touched.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::crlf_lines;
using testing::read_file;
using testing::write_file;

// The accounts of the tree. None of these uids but nobody's needs an entry in the user
// database: a uid without a name is named by its number.
constexpr uid_t root_uid = 0;
constexpr uid_t host_uid = 2001;    // the BBS's user: owns the tree
constexpr uid_t kolpar_uid = 2002;  // Kolpar's own user, a member of the BBS's group
constexpr uid_t eve_uid = 65534;    // another member of the group, hostile
constexpr gid_t bbs_gid = 2000;     // the BBS's group

struct Account {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};
const Account as_root{root_uid, 0, {}};
const Account as_host{host_uid, bbs_gid, {bbs_gid}};
const Account as_kolpar{kolpar_uid, kolpar_uid, {bbs_gid}};

std::string user_name(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}
std::string group_name(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

enum class Program { run, wp, check };

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the program in bbs/ as the account; its output goes to files the parent opened, so the
// child's user needs no right to them.
Ended start(const Account& who, Program program) {
  const std::string scratch = std::filesystem::current_path().string();
  const std::string out_path = scratch + ".out";
  const std::string err_path = scratch + ".err";
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Copies where the account can reach them, wherever the build lies.
  const char* const kolpar = testing::reachable_program(KOLPAR_BINARY).c_str();
  const char* const kolpar_wp = testing::reachable_program(KOLPAR_WP_BINARY).c_str();
  const pid_t child = fork();
  if (child == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0 || chdir("bbs") != 0 ||
        setgroups(who.groups.size(), who.groups.data()) != 0 || setgid(who.gid) != 0 ||
        setuid(who.uid) != 0) {
      _exit(125);
    }
    switch (program) {
      case Program::run:
        execl(kolpar, kolpar, static_cast<char*>(nullptr));
        break;
      case Program::wp:
        execl(kolpar_wp, kolpar_wp, "add", "N0CALL", static_cast<char*>(nullptr));
        break;
      case Program::check:
        execl(kolpar, kolpar, "--check", static_cast<char*>(nullptr));
        break;
    }
    _exit(127);
  }
  Ended ended;
  int raw = 0;
  if (child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw)) {
    ended.status = WEXITSTATUS(raw);
  }
  close(out_fd);
  close(err_fd);
  ended.out = read_file(out_path);
  ended.err = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return ended;
}

void own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// What the tree holds, every entry but the lock files: kind, owner, mode, and a file's bytes.
std::map<std::string, std::string> tree_state(const std::string& top) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    if (entry.path().filename() == "KOLPAR.LCK") continue;
    struct stat st {};
    EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                       std::to_string(st.st_gid) + " " + std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode)) what += " " + read_file(entry.path().string());
    state[entry.path().string()] = what;
  }
  return state;
}

// A PARMS.BB that points the WP and message directories and the index at OUTSIDE/.
const std::string hostile_parms =
    crlf_lines({";BBWPAG_DIR=..\\OUTSIDE\\", "BB_SIGN=Q0BBS", "BB_ADDR=Q0BBS",
                "BB_HIER_ADDR=.#NRW.DEU.EU", "BID_SIGN=Q0BBS", "H_LOOKUP_FILE=HLOOKUP.DAT",
                "MSG_FILE=..\\OUTSIDE\\MAIL.IDX", "MSG_DIR=..\\OUTSIDE\\", "SEND_WP_TO_BBS=Q0WPS"});

// The BBS tree in the scratch directory: bbs/ with a request waiting, the host's user's, shared
// with the group; OUTSIDE/, a directory that only root may write, with a request of its own that
// a run taking the hostile PARMS.BB would answer there.
void make_tree() {
  own(".", root_uid, 0, 0755);
  testing::make_directory("OUTSIDE");
  write_file("OUTSIDE/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                     testing::record_bytes(testing::Message{1234}));
  write_file("OUTSIDE/BB1234.MSG", crlf_lines({"N0CALL"}));
  write_file("OUTSIDE/LAST.WPS", " 1000\r\n");
  testing::make_directory("bbs");
  testing::make_directory("bbs/MSG");
  testing::make_directory("bbs/WP");
  write_file("bbs/PARMS.BB", testing::default_parms());
  write_file("bbs/MSG/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                     testing::record_bytes(testing::Message{1234}));
  write_file("bbs/MSG/BB1234.MSG", crlf_lines({"N0CALL"}));
  write_file("bbs/WP/0L.WP", crlf_lines({"C~N0CALL N~Pat "}));
  write_file("bbs/WP/LAST.WPS", " 1000\r\n");
  for (const char* directory : {"bbs", "bbs/MSG", "bbs/WP"}) {
    own(directory, host_uid, bbs_gid, 02775);
  }
  for (const char* file : {"bbs/PARMS.BB", "bbs/MSG/MAIL.IDX", "bbs/MSG/BB1234.MSG", "bbs/WP/0L.WP",
                           "bbs/WP/LAST.WPS"}) {
    own(file, host_uid, bbs_gid, 0664);
  }
  own("bbs/PARMS.BB", host_uid, bbs_gid, 0644);
}

// Eve writes her PARMS.BB beside the sysop's and renames it over his, as the directory lets her.
void plant_eves() {
  write_file("bbs/PARMS.NEW", hostile_parms);
  own("bbs/PARMS.NEW", eve_uid, bbs_gid, 0644);
  ASSERT_EQ(rename("bbs/PARMS.NEW", "bbs/PARMS.BB"), 0);
}

// The sound PARMS.BB with its third line ending in LF alone, as a Linux editor adds a line.
void plant_lf_line() {
  std::string parms = testing::default_parms();
  const std::size_t third = parms.find("\r\n", parms.find("\r\n") + 2) + 2;
  parms.insert(third, ";WP_FILE_TYPE=S\n");
  write_file("bbs/PARMS.BB", parms);
}

const std::string refused_by_check =
    ": a run refuses the file (\"Cant find PARMS.BB\") and takes none of its settings; mend it: ";

TEST(ParmsTrustProgram, AnUntrustedParmsBbEndsEveryProgramBeforeItTouchesTheTree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the tree's files their owners";
  const std::string eve = user_name(eve_uid);
  const std::string group = group_name(bbs_gid);
  const std::string eve_under_root =
      "owned by " + eve +
      ", not by root: a root run would write where its owner says; run Kolpar as the BBS's user";
  const std::string eve_under_host =
      "owned by " + eve + ", not by root, the run's user or the directory's owner";
  const std::string group_under_root = "writable by group " + group +
                                       ": a root run would write where they say; run Kolpar as "
                                       "the BBS's user";
  const std::string lf_line =
      "line 3 ends in LF alone, where CR LF is needed: convert it with sed -i 's/\\r*$/\\r/' "
      "PARMS.BB, or unix2dos PARMS.BB";
  const std::string host = std::to_string(host_uid);
  const auto root_parms = [] { own("bbs/PARMS.BB", root_uid, bbs_gid, 0664); };
  struct Row {
    const char* what;
    std::function<void()> plant;
    Account who;
    Program program;
    std::string line;  // of standard error, or (the check) what follows its first line
  };
  const std::vector<Row> rows = {
      {"eve's renamed over the sysop's, run as root", plant_eves, as_root, Program::run,
       "Kolpar: cannot find PARMS.BB (%PARMS.BB): " + eve_under_root},
      {"eve's renamed over the sysop's, run as the BBS's user", plant_eves, as_host, Program::run,
       "Kolpar: cannot find PARMS.BB (%PARMS.BB): " + eve_under_host},
      {"eve's renamed over the sysop's, kolpar-wp as root", plant_eves, as_root, Program::wp,
       "kolpar-wp: cannot find PARMS.BB (%PARMS.BB): " + eve_under_root},
      {"eve's renamed over the sysop's, kolpar-wp as the BBS's user", plant_eves, as_host,
       Program::wp, "kolpar-wp: cannot find PARMS.BB (%PARMS.BB): " + eve_under_host},
      {"eve's renamed over the sysop's, checked as root", plant_eves, as_root, Program::check,
       "PARMS.BB (%PARMS.BB): " + eve_under_root + refused_by_check +
           "run Kolpar as the BBS's user, or, if its settings are yours, chown root PARMS.BB"},
      {"eve's renamed over the sysop's, checked as the BBS's user", plant_eves, as_host,
       Program::check,
       "PARMS.BB (%PARMS.BB): " + eve_under_host + refused_by_check +
           "if its settings are yours, chown " + host + " PARMS.BB"},
      {"root's, writable by the group, run as root", root_parms, as_root, Program::run,
       "Kolpar: cannot find PARMS.BB (%PARMS.BB): " + group_under_root},
      {"root's, writable by the group, checked as root", root_parms, as_root, Program::check,
       "PARMS.BB (%PARMS.BB): " + group_under_root + refused_by_check +
           "run Kolpar as the BBS's user, or chmod g-w PARMS.BB"},
      {"the host's, writable by others, run as the BBS's user",
       [] { own("bbs/PARMS.BB", host_uid, bbs_gid, 0666); }, as_host, Program::run,
       "Kolpar: cannot find PARMS.BB (%PARMS.BB): writable by others: anybody could say where a "
       "run writes"},
      {"the host's, of two links, run as the BBS's user",
       [] { ASSERT_EQ(link("bbs/PARMS.BB", "bbs/PARMS.OLD"), 0); }, as_host, Program::run,
       "Kolpar: cannot find PARMS.BB (%PARMS.BB): a file of 2 links: it can be changed through "
       "another name"},
      {"a FIFO, run as root",
       [] {
         std::filesystem::remove("bbs/PARMS.BB");
         ASSERT_EQ(mkfifo("bbs/PARMS.BB", 0644), 0);
       },
       as_root, Program::run,
       "Kolpar: cannot find PARMS.BB (%PARMS.BB): a FIFO where a file is expected"},
      {"a directory, run as root",
       [] {
         std::filesystem::remove("bbs/PARMS.BB");
         testing::make_directory("bbs/PARMS.BB");
       },
       as_root, Program::run,
       "Kolpar: cannot find PARMS.BB (%PARMS.BB): a directory where a file is expected"},
      {"a line ending in LF alone, run as the BBS's user", plant_lf_line, as_host, Program::run,
       "Kolpar: cannot find PARMS.BB (%PARMS.BB): " + lf_line},
      {"a line ending in LF alone, kolpar-wp as the BBS's user", plant_lf_line, as_host,
       Program::wp, "kolpar-wp: cannot find PARMS.BB (%PARMS.BB): " + lf_line},
      {"a line ending in LF alone, checked as the BBS's user", plant_lf_line, as_host,
       Program::check,
       "PARMS.BB:3 (%PARMS.BB): ends in LF alone, where CR LF is needed" + refused_by_check +
           "sed -i 's/\\r*$/\\r/' PARMS.BB, or unix2dos PARMS.BB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::ScratchDir dir;
    make_tree();
    row.plant();
    const std::map<std::string, std::string> before = tree_state(dir.path());
    const Ended ended = start(row.who, row.program);
    std::string line = row.line;
    line.replace(line.find('%'), 1, dir.path() + "bbs/");
    if (row.program == Program::check) {
      const std::string who = row.who.uid == root_uid ? "root" : user_name(row.who.uid);
      EXPECT_EQ(ended.out, "Checking as user " + who + " (uid " + std::to_string(row.who.uid) +
                               ")\n" + line + "\n1 finding\n");
      EXPECT_EQ(ended.err, "");
    } else {
      EXPECT_EQ(ended.err, line + "\n");
    }
    EXPECT_EQ(ended.status, 1);
    if (row.program == Program::run) {
      EXPECT_NE(ended.out.find("Cant find PARMS.BB"), std::string::npos) << ended.out;
    }
    // Nothing made or changed, in the tree or outside it, but a lock file.
    EXPECT_EQ(tree_state(dir.path()), before);
  }
}

// The lock of a directory that a refused PARMS.BB names is never taken: a run that held it
// would stop at another program holding it (75), not at the file it cannot trust.
TEST(ParmsTrustProgram, ARefusedParmsBbLocksNoDirectoryItNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the tree's files their owners";
  testing::ScratchDir dir;
  make_tree();
  plant_eves();
  // OUTSIDE/ held both ways a lock may be taken: on the directory, and on a lock file in it.
  const int directory = open("OUTSIDE", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(flock(directory, LOCK_EX | LOCK_NB), 0);
  const int lock_file = open("OUTSIDE/KOLPAR.LCK", O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock_file, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lock_file, F_OFD_SETLK, &whole), 0);
  const Ended ended = start(as_root, Program::run);
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_NE(ended.out.find("Cant find PARMS.BB"), std::string::npos) << ended.out;
  close(lock_file);
  close(directory);
}

// What a run takes: the host's PARMS.BB in the group's tree, run by Kolpar's own user; the
// BBS's user's group-writable one, run by that user, which the check notes without counting.
TEST(ParmsTrustProgram, TheHostsParmsBbIsTakenInASharedTree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the tree's files their owners";
  {
    SCOPED_TRACE("the host's, run as Kolpar's user in the group");
    testing::ScratchDir dir;
    make_tree();
    const std::map<std::string, std::string> outside = tree_state(dir.path() + "OUTSIDE");
    const Ended ended = start(as_kolpar, Program::run);
    EXPECT_EQ(ended.status, 0) << ended.out;
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(read_file("bbs/WP/LAST.WPS"), " 1234\r\n");
    EXPECT_EQ(tree_state(dir.path() + "OUTSIDE"), outside);
  }
  {
    SCOPED_TRACE("the host's, writable by the group, run as the BBS's user");
    testing::ScratchDir dir;
    make_tree();
    own("bbs/PARMS.BB", host_uid, bbs_gid, 0664);
    const Ended checked = start(as_host, Program::check);
    const Ended ended = start(as_host, Program::run);
    EXPECT_EQ(ended.status, 0) << ended.out;
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(read_file("bbs/WP/LAST.WPS"), " 1234\r\n");

    const std::string note = "PARMS.BB (" + dir.path() + "bbs/PARMS.BB): note: writable by group " +
                             group_name(bbs_gid) +
                             ": its members say where a run writes; a root run refuses it\n";
    EXPECT_NE(checked.out.find(note), std::string::npos) << checked.out;
    // The same tree with the file not writable by the group: the same findings, the note aside.
    testing::ScratchDir same;
    make_tree();
    const Ended plain = start(as_host, Program::check);
    std::string noted = checked.out;
    noted.erase(noted.find(note), note.size());
    std::string unnoted = plain.out;
    for (const std::string& path : {dir.path(), same.path()}) {
      for (std::string* text : {&noted, &unnoted}) {
        for (std::size_t at = text->find(path); at != std::string::npos; at = text->find(path)) {
          text->replace(at, path.size(), "~/");
        }
      }
    }
    EXPECT_EQ(noted, unnoted);
    EXPECT_EQ(checked.status, plain.status);
  }
}

}  // namespace
}  // namespace kolpar
