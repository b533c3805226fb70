// The run's locks, with the built program: a run stops at once when another process holds the
// lock of any directory it writes (its own, the WP directory, the message directory), and two
// BBS directories that share one WP directory never run into each other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

const char* const locked_text = "Kolpar: another run is in progress in this directory\n";

// The lock of a directory, held by this process (another process to the program under test).
class HeldLock {
 public:
  explicit HeldLock(const std::string& directory)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << directory;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << directory;
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// The built program started in `directory` with `settings` added to its environment; its output
// goes to `output` + ".out" and ".err". Its standard input is /dev/null, or closed. With a gate
// (the reading end of a pipe) it waits for one byte from it before it starts.
struct Start {
  std::string tail;  // one argument, or none when empty
  std::string directory = ".";
  std::string output;
  std::vector<std::pair<std::string, std::string>> settings;
  bool input_closed = false;
  int gate = -1;
};

pid_t start_kolpar(const Start& s) {
  const std::string out = s.output + ".out";
  const std::string err = s.output + ".err";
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
  if (s.tail.empty()) {
    ::execl(KOLPAR_BINARY, KOLPAR_BINARY, static_cast<char*>(nullptr));
  } else {
    ::execl(KOLPAR_BINARY, KOLPAR_BINARY, s.tail.c_str(), static_cast<char*>(nullptr));
  }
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
      {"WP", ""},  // "WP" + "LAST.WPS" is a file of the current directory
      {"", ""},
      {"..\\WP\\", "..\\WP\\"},
      {"A/B", "A/"},
  };
  for (const auto& [prefix, directory] : cases) {
    EXPECT_EQ(prefix_directory(prefix), directory) << prefix;
  }
}

// A BBS with one request that a run would answer, and the lock of one of its directories held
// by another process.
TEST(RunLocks, ARunStopsWhenAnyDirectoryItWritesIsHeldAndChangesNoFile) {
  struct Case {
    const char* name;
    const char* wp_dir;  // the ;BBWPAG_DIR value
    const char* held;    // the directory whose lock is held; "" none
    bool input_closed;
    int status;
  };
  const Case cases[] = {
      {"the current directory", "WP\\", ".", false, 75},
      {"the current directory, with standard input closed", "WP\\", ".", true, 75},
      {"the WP directory only", "WP\\", "WP", false, 75},
      {"the message directory only", "WP\\", "MSG", false, 75},
      {"the WP directory through a drive and letter case", "C:\\BB\\WP\\", "drive/bb/wp", false,
       75},
      {"a directory the run does not write", "WP\\", "other", false, 0},
      {"none, with the current directory named twice", ".\\", "", false, 0},
      {"none, with standard input closed", "WP\\", "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    for (const char* directory : {"WP", "MSG", "other", "drive/bb/wp"}) {
      testing::make_directory(directory);
    }
    write_file("PARMS.BB", crlf_lines({std::string(";BBWPAG_DIR=") + c.wp_dir, "BB_SIGN=Q0BBS",
                                       "BID_SIGN=Q0BBS", "MSG_FILE=MSG\\MAIL.IDX", "MSG_DIR=MSG\\",
                                       "SEND_WP_TO_BBS=Q0HUB"}));
    write_file("MSG/MAIL.IDX", record_bytes(Message{1}) + record_bytes(Message{77}));
    write_file("MSG/BB77.MSG", crlf_lines({"N0CALL"}));
    const auto before = testing::directory_contents();

    std::optional<HeldLock> held;
    if (*c.held != '\0') held.emplace(c.held);
    Start start;
    start.output = output_beside(dir, "run");
    start.settings = {{"KOLPAR_DRIVE_C", dir.path() + "drive"}};
    start.input_closed = c.input_closed;
    const Outcome o = finish(start_kolpar(start), start.output);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status == 75) {
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, locked_text);
      EXPECT_EQ(testing::directory_contents(), before);
    } else {
      EXPECT_EQ(o.err, "");
      EXPECT_NE(read_file("MSG/BB77.MSG"), crlf_lines({"N0CALL"})) << "the request is answered";
    }
  }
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
      start.tail = "R1";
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
