// The options that every program answers alike: its usage text, its version and a mistyped
// option.
#pragma once

#include <iosfwd>
#include <optional>

#include "core/text.h"

namespace kolpar {

// What a program shows of itself.
struct ProgramText {
  const char* name;   // "Kolpar", "kolpar-index": before its version and before every message
  const char* usage;  // the text of -h and --help
};

// Answers -h/--help (the usage text on `out`) and -V/--version ("<name> <version>" on `out`),
// each with status 0, when one of them is the whole command line `whole`; otherwise, when `rest`
// (what is left of it once the program has taken options of its own) begins with "-", names it
// on `errors` as an unknown option, with status 2. Gives nothing, and writes nothing, for any
// other command line: the program goes on with it.
std::optional<int> answer_common_option(const ProgramText& program, const Text& whole,
                                        const Text& rest, std::ostream& out, std::ostream& errors);

}  // namespace kolpar
