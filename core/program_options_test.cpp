// The options every program answers alike: which command lines they answer, with the exact
// text and status, and which they leave to the program.
#include "core/program_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "core/version.h"

namespace kolpar {
namespace {

TEST(ProgramOptions, HelpVersionAndUnknownOptions) {
  const ProgramText program{"prog", "Usage: prog\n"};
  const Text version = Text("prog ") + kolpar_version + "\n";
  struct Case {
    const char* whole;
    const char* rest;  // what the program's own options left
    std::optional<int> status;
    Text out;
    Text errors;
  };
  const Case cases[] = {
      {"--help", "--help", 0, "Usage: prog\n", ""},
      {"-h", "-h", 0, "Usage: prog\n", ""},
      {"--version", "--version", 0, version, ""},
      {"-V", "-V", 0, version, ""},
      {"--versio", "--versio", 2, "", "prog: unknown option --versio (try --help)\n"},
      {"--help me", "--help me", 2, "", "prog: unknown option --help me (try --help)\n"},
      {"-", "-", 2, "", "prog: unknown option - (try --help)\n"},
      // Help and version only as the whole command line, never behind the program's options.
      {"-v --help", "--help", 2, "", "prog: unknown option --help (try --help)\n"},
      {"-v -V", "-V", 2, "", "prog: unknown option -V (try --help)\n"},
      // An option the program took leaves nothing to answer.
      {"-v", "", std::nullopt, "", ""},
      {"-v R500", "R500", std::nullopt, "", ""},
      {"R500 -x", "R500 -x", std::nullopt, "", ""},
      {"", "", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(answer_common_option(program, c.whole, c.rest, out, errors), c.status) << c.whole;
    EXPECT_EQ(out.str(), c.out) << c.whole;
    EXPECT_EQ(errors.str(), c.errors) << c.whole;
  }
}

}  // namespace
}  // namespace kolpar
