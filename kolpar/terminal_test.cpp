// The program in a real terminal: the built program runs in a tmux pane of a given size, after
// some earlier output, and the pane's rows, cursor and history are read back. Skipped where tmux
// is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
};

// Runs the program in the BBS directory `scratch` + "bbs/" in a pane of `columns` x `rows`,
// after `earlier` lines of earlier output and then `partial` (a row left without its line end),
// and reads the pane once the program has ended. Standard error goes to a file, so that the pane
// shows the screen alone, unless `errors_in_pane`. The shell marks the end by setting the pane's
// title, which moves no cursor and draws nothing.
Pane run_in_terminal(const std::string& scratch, int columns, int rows, int earlier,
                     const std::string& partial = "", bool errors_in_pane = false) {
  Tmux tmux(scratch + "tmux.sock");
  const std::string directory = scratch + "bbs/";
  const std::string script = scratch + "pane.sh";
  write_file(script, "cd " + directory + " || exit\n" + "seq -f 'earlier %g' " +
                         std::to_string(earlier) + "\nprintf '" + partial + "'\n" + KOLPAR_BINARY +
                         (errors_in_pane ? "" : " 2>" + scratch + "stderr.txt") +
                         "\nprintf '\\033]2;done %s\\033\\\\' $?\nexec sleep 120\n");
  Pane pane;
  tmux.run("new-session -d -s run -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
           " 'sh " + script + "'");
  if (!tmux.ended_well) {
    ADD_FAILURE() << "tmux could not start a session on the socket " << scratch << "tmux.sock";
    return pane;
  }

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

// A BBS with one request, so that the run draws its start line, its progress and its status;
// without its WP directory, the run ends through its error report.
void make_bbs(bool with_wp_directory = true) {
  testing::make_directory("bbs/MSG");
  write_file("bbs/PARMS.BB", testing::default_parms());
  write_file("bbs/MSG/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                     testing::record_bytes(testing::Message{78}));
  write_file("bbs/MSG/BB78.MSG", crlf_lines({"N0CALL"}));
  if (!with_wp_directory) return;
  testing::make_directory("bbs/WP");
  write_file("bbs/WP/0L.WP", crlf_lines({"C~N0CALL N~Pat "}));
}

// The status line of a run that counted `count` queries.
std::string status_pattern(const std::string& count) {
  return R"(SRV>:Kolpar ran at \(\d\d:\d\d:\d\d\)  )" + count + " Queries processed";
}

// The run writes below what the terminal shows, scrolling only when its rows do not fit there,
// and the shell's prompt comes back on the row after its last one.
TEST(Terminal, TheRunWritesBelowWhatIsThereAndThePromptComesBackBelowIt) {
  if (!Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* what;
    int columns, rows;
    int earlier;          // lines written before the run
    const char* partial;  // then a row without its line end
    bool error_report;    // the run ends through its error report (no WP directory)
    int status_row;       // the terminal's row of the status line, once the run has ended
    int scrolled;         // rows scrolled off the top
  };
  const Case cases[] = {
      {"cursor in the middle", 120, 40, 31, "", false, 32, 0},
      {"cursor in the middle, error report", 120, 40, 31, "", true, 32, 0},
      {"cursor in the middle past column 1", 120, 40, 31, "partial", false, 33, 0},
      {"cursor on the last row", 120, 40, 39, "", false, 39, 1},
      {"cursor on the last row, error report", 120, 40, 39, "", true, 38, 2},
      {"cursor on the last row past column 1", 120, 40, 39, "partial", false, 39, 2},
      {"80 x 25, cursor near the top", 80, 25, 3, "", false, 4, 0},
      {"80 x 25, cursor on the last row", 80, 25, 24, "", false, 24, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    make_bbs(!c.error_report);
    const Pane pane = run_in_terminal(dir.path(), c.columns, c.rows, c.earlier, c.partial);
    ASSERT_NE(pane.status, -1);
    if (!c.error_report) {
      EXPECT_EQ(pane.status, 0);
    }
    EXPECT_EQ(pane.history, c.scrolled);
    const int prompt_row = c.status_row + (c.error_report ? 2 : 1);
    EXPECT_EQ(pane.cursor_row, prompt_row);
    EXPECT_EQ(pane.cursor_column, 1);

    // Every row since the pane began, those scrolled off first: the earlier output as it was,
    // then the run's lines, then nothing.
    ASSERT_EQ(pane.rows.size(), static_cast<std::size_t>(c.scrolled + c.rows));
    const std::string partial = c.partial;
    for (int row = 1; row <= c.scrolled + c.rows; ++row) {
      SCOPED_TRACE("row " + std::to_string(row) + " since the pane began");
      const std::string& text = pane.rows[static_cast<std::size_t>(row - 1)];
      const int status = c.scrolled + c.status_row;
      if (row <= c.earlier) {
        EXPECT_EQ(text, "earlier " + std::to_string(row));
      } else if (row == c.earlier + 1 && !partial.empty()) {
        EXPECT_EQ(text, partial);
      } else if (row == status) {
        // Drawn on the terminal with the blanks that end the line.
        const std::string count = c.error_report ? "0" : "1";
        EXPECT_TRUE(std::regex_match(text, std::regex(status_pattern(count) + " +"))) << text;
      } else if (row == status + 1 && c.error_report) {
        EXPECT_EQ(text, "*** Kolpar *** ERROR # > 76 Message # >");
      } else {
        EXPECT_EQ(text, "");
      }
    }
  }
}

// The run's lines for standard error are written once its screen is done with, on the rows
// below it, and the prompt comes back below them.
TEST(Terminal, TheRunsLinesForStandardErrorComeBelowItsScreen) {
  if (!Tmux::installed()) GTEST_SKIP() << "tmux is not installed";
  testing::ScratchDir dir;
  make_bbs();
  write_file("bbs/MSG/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                     testing::record_bytes(testing::Message{78}) +
                                     testing::record_bytes(testing::Message{79}));
  write_file("bbs/MSG/BB79.MSG", crlf_lines({"N0CALL/P"}));
  const Pane pane = run_in_terminal(dir.path(), 120, 40, 31, "", true);
  ASSERT_EQ(pane.status, 0);
  EXPECT_EQ(pane.history, 0);
  ASSERT_EQ(pane.rows.size(), 40u);
  EXPECT_EQ(pane.rows[30], "earlier 31");
  EXPECT_TRUE(std::regex_match(pane.rows[31], std::regex(status_pattern("\\d+") + " +")))
      << pane.rows[31];
  EXPECT_EQ(pane.rows[32],
            "Kolpar: message 79 from Q1ABC not answered: callsign N0CALL/P belongs to no WP file "
            "group");
  EXPECT_EQ(pane.cursor_row, 34);
  EXPECT_EQ(pane.cursor_column, 1);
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
  EXPECT_TRUE(std::regex_match(rows[2], std::regex(status_pattern("1")))) << rows[2];
  EXPECT_EQ(pane.cursor_row, 5) << "after the two rows of the wrapped status line";
  EXPECT_EQ(pane.cursor_column, 1);
}

}  // namespace
}  // namespace kolpar
