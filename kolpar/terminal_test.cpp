// The program in a real terminal: the built program runs in a tmux pane of a given size, after
// some earlier output, and the pane's rows, cursor and history are read back, with every byte the
// program sent to it. Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/test_support.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::crlf_lines;
using testing::write_file;

// A tmux server of its own, on a socket in the test's scratch directory, so that no other
// server is touched and nothing is left behind; it is ended with every session it holds when
// the test is done.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  static bool installed() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  // Runs one tmux command (its arguments already quoted for the shell) and gives its output;
  // `ended_well` tells whether it exited with status 0.
  std::string run(const std::string& arguments) {
    const std::string command =
        "env -u TMUX tmux -S " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null";
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    const int raw = ::pclose(pipe);
    ended_well = WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
    return out;
  }

  bool ended_well = false;

 private:
  std::string socket_;
};

struct Pane {
  std::vector<std::string> rows;  // every row of the pane, history first, wrapped rows joined
  int history = -1;               // rows scrolled off the top
  int cursor_row = 0;             // from 1
  int cursor_column = 0;          // from 1
  int status = -1;                // the program's exit status
  std::string sent;               // every byte the program sent to the terminal
};

// The marks the shell sets as the pane's title, which moves no cursor and draws nothing: the
// program starts after the first and has ended before the second.
const std::string start_mark = "\x1b]2;go\x1b\\";
const std::string end_mark = "\x1b]2;done ";

// Runs the program in the BBS directory `scratch` + "bbs/" in a pane of `columns` x `rows`,
// after `earlier` lines of earlier output, and reads the pane once the program has ended. What
// the pane's program sends is piped to a file from before the program starts (the shell waits
// for the file "go"); the terminal's own line discipline puts a CR before every LF, which is
// taken out again.
Pane run_in_terminal(const std::string& scratch, int columns, int rows, int earlier) {
  Tmux tmux(scratch + "tmux.sock");
  const std::string directory = scratch + "bbs/";
  const std::string script = scratch + "pane.sh";
  const std::string sent_file = scratch + "sent";
  write_file(script, "cd " + directory + " || exit\n" + "seq -f 'earlier %g' " +
                         std::to_string(earlier) + "\n" + "while [ ! -e " + scratch +
                         "go ]; do sleep 0.01; done\nstty onlcr\n" +
                         "printf '\\033]2;go\\033\\\\'\n" + KOLPAR_BINARY +
                         "\nprintf '\\033]2;done %s\\033\\\\' $?\nexec sleep 120\n");
  Pane pane;
  tmux.run("new-session -d -s run -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
           " 'sh " + script + "'");
  if (!tmux.ended_well) {
    ADD_FAILURE() << "tmux could not start a session on the socket " << scratch << "tmux.sock";
    return pane;
  }
  tmux.run("pipe-pane -t run 'cat >" + sent_file + "'");
  if (!tmux.ended_well) {
    ADD_FAILURE() << "tmux could not pipe the pane's output";
    return pane;
  }
  write_file(scratch + "go", "");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string title;
  while (std::chrono::steady_clock::now() < deadline) {
    title = tmux.run("display -p -t run '#{pane_title}'");
    if (title.rfind("done ", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (title.rfind("done ", 0) != 0) {
    ADD_FAILURE() << "the program did not end in the pane; its title is " << title;
    return pane;
  }
  pane.status = std::stoi(title.substr(5));
  // The pipe has everything once the end mark is in it.
  std::string sent;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(sent_file)) sent = testing::read_file(sent_file);
    if (sent.find(end_mark) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::size_t start = sent.find(start_mark);
  const std::size_t end = sent.find(end_mark);
  if (start == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "the pane's output was not piped whole";
  } else {
    sent = sent.substr(start + start_mark.size(), end - start - start_mark.size());
    for (std::size_t at = sent.find("\r\n"); at != std::string::npos; at = sent.find("\r\n", at)) {
      sent.erase(at, 1);
      ++at;
    }
    pane.sent = sent;
  }

  std::istringstream captured(tmux.run("capture-pane -p -J -S - -t run"));
  for (std::string row; std::getline(captured, row);) pane.rows.push_back(row);
  std::istringstream state(
      tmux.run("display -p -t run '#{history_size} #{cursor_x} #{cursor_y} #{pane_height}'"));
  int height = 0;
  state >> pane.history >> pane.cursor_column >> pane.cursor_row >> height;
  ++pane.cursor_column;
  ++pane.cursor_row;
  EXPECT_EQ(height, rows);
  return pane;
}

// A BBS with one request, so that the run draws its start line, its progress and its status.
void make_bbs() {
  testing::make_directory("bbs/MSG");
  testing::make_directory("bbs/WP");
  write_file("bbs/PARMS.BB", testing::default_parms());
  write_file("bbs/MSG/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                     testing::record_bytes(testing::Message{78}));
  write_file("bbs/MSG/BB78.MSG", crlf_lines({"N0CALL"}));
  write_file("bbs/WP/0L.WP", crlf_lines({"C~N0CALL N~Pat "}));
}

const std::string status_pattern = R"(SRV>:Kolpar ran at \(\d\d:\d\d:\d\d\)  1 Queries processed)";

// The cursor placed at a terminal row and column, as a pattern.
std::string place(int row, int column) {
  return "\x1b\\[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// What the run sends first: the cursor question, then the start line on row 24 with the ten
// blanks that end it.
std::string start_sent(int row) {
  return "\x1b\\[6n" + place(row, 1) + "SRV>:Kolpar V2\\.12Ha processing started for Linux {10}";
}

TEST(Terminal, TheScreenSitsAtTheBottomAndTheCursorGoesBackWhereItWas) {
  if (!Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* what;
    int columns, rows;
    int earlier;       // lines written before the run: the cursor starts on the row after them
    bool parms;        // false: no PARMS.BB, so the run ends "Cant find PARMS.BB"
    int status_row;    // the terminal's row of screen row 24
    std::string last;  // the text of that row, a pattern
    int cursor_row;    // where the run leaves the cursor (column 1)
    std::string sent;  // every byte the program sent, a pattern
  };
  const Case cases[] = {
      {"80 x 25", 80, 25, 3, true, 24,
       // Drawn on the terminal with the blanks that end the line.
       status_pattern + " {26}", 4,
       start_sent(24) + place(24, 70) + "78 S" + place(24, 1) + status_pattern + " {26}" +
           place(4, 1)},
      {"120 x 40", 120, 40, 32, true, 39, status_pattern + " {26}", 33,
       start_sent(39) + place(39, 70) + "78 S" + place(39, 1) + status_pattern + " {26}" +
           place(33, 1)},
      // The report goes over the start line, then two line ends (the second on row 25 only
      // returns); the cursor stays below it.
      {"80 x 25, Cant find", 80, 25, 3, false, 24,
       "Cant find PARMS\\.BBa processing started for Linux {10}", 25,
       start_sent(24) + "\a" + place(24, 1) + "Cant find PARMS\\.BB\r\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    make_bbs();
    if (!c.parms) std::filesystem::remove("bbs/PARMS.BB");
    const Pane pane = run_in_terminal(dir.path(), c.columns, c.rows, c.earlier);
    ASSERT_EQ(pane.status, 0);
    EXPECT_TRUE(std::regex_match(pane.sent, std::regex(c.sent)))
        << ::testing::PrintToString(pane.sent);
    EXPECT_EQ(pane.history, 0) << "nothing scrolled";
    EXPECT_EQ(pane.cursor_row, c.cursor_row);
    EXPECT_EQ(pane.cursor_column, 1);
    ASSERT_EQ(pane.rows.size(), static_cast<std::size_t>(c.rows));
    for (int row = 1; row <= c.rows; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const std::string& text = pane.rows[static_cast<std::size_t>(row - 1)];
      if (row <= c.earlier) {
        EXPECT_EQ(text, "earlier " + std::to_string(row));
      } else if (row == c.status_row) {
        EXPECT_TRUE(std::regex_match(text, std::regex(c.last))) << text;
      } else {
        EXPECT_EQ(text, "");
      }
    }
  }
}

TEST(Terminal, ASmallTerminalGetsThePlainTextAtTheEnd) {
  if (!Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  testing::ScratchDir dir;
  make_bbs();
  const Pane pane = run_in_terminal(dir.path(), 40, 10, 2);
  ASSERT_EQ(pane.status, 0);
  EXPECT_EQ(pane.history, 0);
  // Nothing was drawn while the run went: the pane holds the earlier output and then the
  // screen's plain text, wrapped by the terminal.
  std::vector<std::string> rows = pane.rows;
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "earlier 1");
  EXPECT_EQ(rows[1], "earlier 2");
  EXPECT_TRUE(std::regex_match(rows[2], std::regex(status_pattern))) << rows[2];
  EXPECT_EQ(pane.cursor_row, 5) << "after the two rows of the wrapped status line";
  EXPECT_EQ(pane.cursor_column, 1);
}

}  // namespace
}  // namespace kolpar
