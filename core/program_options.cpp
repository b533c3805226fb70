// The options that every program answers alike.
#include "core/program_options.h"

#include <ostream>

#include "core/version.h"

namespace kolpar {

// Compares the whole line before testing the rest for a dash, since "--help" begins with one too
// and would otherwise end as an unknown option.
std::optional<int> answer_common_option(const ProgramText& program, const Text& whole,
                                        const Text& rest, std::ostream& out, std::ostream& errors) {
  if (whole == "--help" || whole == "-h") {
    out << program.usage;
    return 0;
  }
  if (whole == "--version" || whole == "-V") {
    out << program.name << " " << kolpar_version << "\n";
    return 0;
  }
  // Looks at position 0 alone, so "R500 -x" passes.
  if (rest.rfind('-', 0) == 0) {
    errors << program.name << ": unknown option " << rest << " (try --help)\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace kolpar
