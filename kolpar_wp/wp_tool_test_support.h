// The tests of kolpar-wp's commands: a BBS directory in memory at /bbs, a command run on it on a
// day of their own, and a table of commands with the files each leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kolpar_wp/wp_tool.h"
#include "platform/clocks.h"
#include "platform/memory_files.h"
#include "run/run_fixture_test_support.h"

namespace kolpar::wp_testing {

using FileMap = std::map<Text, Text>;

// PARMS.BB of the run-level tests (WP directory "WP\", forward to Q0HUB.#NRW), with the file
// type set before the host's keys.
inline std::string parms_of_type(const std::string& type) {
  return ";WP_FILE_TYPE=" + type + "\r\n" + testing::default_parms();
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The directory in memory stands at /bbs; a reason shows what it was asked about.
inline const FileNaming naming{
    [](const Text& name) {
      std::string path = "/bbs/" + name;
      for (char& c : path) {
        if (c == '\\') c = '/';
      }
      if (path.back() == '/') path.pop_back();
      return path;
    },
    [](const Text& name, Access access, int failure) {
      return "[" + std::string(access == Access::read_only ? "read " : "write ") + name + " " +
             std::to_string(failure) + "]";
    }};

// The day every command of these tests runs on.
inline const ClockReading today{2026, 12, 1, 9, 30, 0, 0};

inline Outcome run(MemoryFiles& files, const std::vector<std::string>& arguments,
                   const std::string& input = "") {
  std::string error;
  const std::optional<WpCommand> command = parse_wp_command(arguments, error);
  if (!command) return Outcome{wp_usage, "", error};
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  FixedClock clock(today);
  const int status = run_wp_command(*command, files, clock, naming, in, out, err);
  return Outcome{status, out.str(), err.str()};
}

// A BBS directory with these WP files; `type` S or L.
inline void set_up(MemoryFiles& files, const std::string& type, const FileMap& wp) {
  files.put("PARMS.BB", parms_of_type(type));
  files.make_directory("WP");
  for (const auto& [name, bytes] : wp) files.put(name, bytes);
}

// Every file of the directory but PARMS.BB.
inline FileMap wp_files(const MemoryFiles& files) {
  FileMap out;
  for (const Text& name : files.names()) {
    if (name != "PARMS.BB") out[name] = *files.get(name);
  }
  return out;
}

// One command on a small directory: how it ends, what it says, and the files afterwards.
struct CommandCase {
  const char* what;
  std::string type;
  FileMap before;
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
  FileMap after;
  std::string input = "";  // what import reads from "-"
};

inline void check(const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    set_up(files, c.type, c.before);
    const Outcome o = run(files, c.arguments, c.input);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(wp_files(files), c.after);
  }
}

}  // namespace kolpar::wp_testing
