// The built program killed (SIGKILL) at file system calls of a run over a generated BBS, then
// run again: the files must be those of a run that was never killed. strace's fault injection
// stops the program at the Nth call of a kind; without strace the test is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

namespace fs = std::filesystem;
using testing::crlf_lines;
using testing::default_parms;
using testing::Message;
using testing::read_file;
using testing::record_bytes;
using testing::write_file;

// The calls of the file layer that a kill can stop the program at.
const char* const traced_calls[] = {"openat",    "pread64", "pwrite64",  "newfstatat", "fstat",
                                    "close",     "fsync",   "ftruncate", "rename",     "renameat",
                                    "renameat2", "unlink",  "unlinkat",  "fchmod",     "fchown",
                                    "fsetxattr", "syncfs",  "getdents64"};
// Calls that change a file are the kill points that matter most; of both kinds an even sample
// is taken, so that the test stays short under the sanitizers too. The stride is not a whole
// number, so the sample falls on other steps of each request.
const char* const changing_calls[] = {"pwrite64", "fsync",     "ftruncate", "rename",
                                      "renameat", "renameat2", "unlink",    "unlinkat",
                                      "fchmod",   "fchown",    "fsetxattr", "syncfs"};
constexpr std::size_t sampled_changing_points = 60;
constexpr std::size_t sampled_other_points = 30;

template <typename Point>
void add_sample(std::vector<Point>& points, const std::vector<Point>& from, std::size_t count) {
  if (from.size() <= count) {
    points.insert(points.end(), from.begin(), from.end());
    return;
  }
  const double stride = static_cast<double>(from.size()) / static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) {
    points.push_back(from[static_cast<std::size_t>(static_cast<double>(i) * stride)]);
  }
}

int shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string call_list() {
  std::string list;
  for (const char* call : traced_calls) list += (list.empty() ? "" : ",") + std::string(call);
  return list;
}

// A few hundred messages, a dozen of them requests of every kind, and a forward file and a log
// from earlier runs.
void generate_bbs(const fs::path& dir) {
  fs::create_directories(dir / "MSG");
  fs::create_directories(dir / "WP");
  write_file((dir / "PARMS.BB").string(), default_parms());
  write_file((dir / "WP" / "0L.WP").string(),
             crlf_lines({"C~N0CALL Q~Q0BBS N~Pat L~Sample town", "C~Q1ABL N~Lee"}));
  write_file((dir / "WP" / "0F.WP").string(), crlf_lines({"C~Q3DEF Q~Q0HUB N~Kim"}));
  write_file((dir / "WP" / "0Z.WP").string(), "x\r");
  write_file((dir / "WP" / "KOLPAR.LOG").string(),
             "SP Q0BBS < Q0BBS\r\nKOLPAR log >12-21-2026 09:00:00\r\n\r\n"
             "\r\nMsg.#7 12-21-2026 09:00:00 < Q7ABC #NRW.DEU.EU@Q0OTHR Query ** OK **\r\n\r\n");
  write_file((dir / "CONTINUE.OUT").string(), "SP OLD $ < X\r\nQuery\r\n\r\nA1 WP\r\n\r\n/EX\r\n");
  std::string index = record_bytes(Message{1, "SYSOP", "", "Q0BBS", "Index start"});
  const std::vector<std::string> queries[] = {{"N0CALL", "Q2XYZ", "HELLO"},
                                              {"Q3DEF"},
                                              {"R:261201/0930z @:Q0OTHR.#NRW", "Q9AAA", "Q1ABL"},
                                              {"Q1XYZ"},
                                              {},
                                              {"73 DE N0CALL", "?q3def"}};
  int request = 0;
  for (int number = 1000; number < 1300; ++number) {
    if (number % 25 != 7) {
      index += record_bytes(Message{number, "ALL", "", "Q8ABC", "News " + std::to_string(number)});
      continue;
    }
    ++request;
    if (request % 4 == 0) {  // the update form
      index += record_bytes(
          Message{number, "WP", "", "Q2ABC", request % 8 == 0 ? "I Q9NONE" : "I Q3DEF"});
      continue;
    }
    index += record_bytes(Message{number, request % 3 == 0 ? "WPAGE" : "WP", "", "Q1ABC", ""});
    const auto& lines = queries[static_cast<std::size_t>(request) % std::size(queries)];
    if (!lines.empty()) {
      write_file((dir / "MSG" / ("BB" + std::to_string(number) + ".MSG")).string(),
                 crlf_lines(lines));
    }
  }
  write_file((dir / "MSG" / "MAIL.IDX").string(), index);
}

// Every file under `dir` with its bytes; the log's dates and times are those of the clock.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  const std::regex clock("[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = read_file(entry.path().string());
    if (entry.path().filename() == "KOLPAR.LOG")
      bytes = std::regex_replace(bytes, clock, "<clock>");
    out[fs::relative(entry.path(), dir).string()] = bytes;
  }
  return out;
}

// Runs the program in `dir`, under `tracer` when one is given. A traced program under the
// sanitizers does without the leak check, which cannot work under ptrace.
int run_in(const fs::path& dir, const std::string& tracer = "") {
  const std::string options =
      tracer.empty() ? "" : "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";
  return shell("cd '" + dir.string() + "' && " + options + tracer + KOLPAR_BINARY +
               " >/dev/null 2>&1 </dev/null");
}

TEST(Killed, AtFileCallsOfARunTheNextRunFinishesAsIfNeverKilled) {
  if (shell("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  if (shell("strace -f -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  testing::ScratchDir scratch;
  const fs::path top = scratch.path();
  generate_bbs(top / "base");
  fs::copy(top / "base", top / "reference", fs::copy_options::recursive);
  ASSERT_EQ(run_in(top / "reference"), 0);
  const auto expected = snapshot(top / "reference");
  ASSERT_EQ(expected.count("KOLPAR.JNL"), 0u);
  ASSERT_NE(expected.at("MSG/MAIL.IDX"), read_file((top / "base/MSG/MAIL.IDX").string()));

  // The calls of a run, by kind, from the opening of the parameter file on (the calls before it
  // start the program and touch no file of the BBS).
  fs::copy(top / "base", top / "counted", fs::copy_options::recursive);
  ASSERT_EQ(run_in(top / "counted", "strace -f -qq -o '" + (top / "trace").string() +
                                        "' -e trace=" + call_list() + " "),
            0);
  std::map<std::string, int> seen;
  struct Point {
    std::string call;
    int n;
  };
  std::vector<Point> changing, others;
  bool started = false;
  std::ifstream trace(top / "trace");
  const std::regex call_line("^[0-9]+ +([a-z0-9_]+)\\((.*)");
  for (std::string line; std::getline(trace, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call_line)) continue;
    const std::string call = m[1];
    const int n = ++seen[call];
    if (!started) started = call == "openat" && line.find("\"PARMS.BB\"") != std::string::npos;
    if (!started) continue;
    const bool changes = std::any_of(std::begin(changing_calls), std::end(changing_calls),
                                     [&](const char* c) { return call == c; });
    (changes ? changing : others).push_back({call, n});
  }
  ASSERT_TRUE(started);
  ASSERT_FALSE(changing.empty());
  std::vector<Point> points;
  add_sample(points, changing, sampled_changing_points);
  add_sample(points, others, sampled_other_points);

  for (const Point& point : points) {
    const std::string where = point.call + " #" + std::to_string(point.n);
    const fs::path work = top / "work";
    fs::remove_all(work);
    fs::copy(top / "base", work, fs::copy_options::recursive);
    const int killed = run_in(work, "strace -f -qq -o /dev/null -e trace=" + point.call +
                                        " -e inject=" + point.call +
                                        ":signal=KILL:when=" + std::to_string(point.n) + " ");
    EXPECT_EQ(killed, 128 + SIGKILL) << where;
    ASSERT_EQ(run_in(work), 0) << where;
    const auto got = snapshot(work);
    if (got != expected) {
      for (const auto& [name, bytes] : expected) {
        EXPECT_EQ(got.count(name) ? got.at(name) : "<missing>", bytes) << where << ": " << name;
      }
      for (const auto& [name, bytes] : got) {
        EXPECT_EQ(expected.count(name), 1u) << where << ": left over " << name;
      }
      return;
    }
  }
}

}  // namespace
}  // namespace kolpar
