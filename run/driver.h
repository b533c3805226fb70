// run/: the run itself: the driver, the answering of a request, the journal, the error
// policy and the run's locks; it may call every folder below it, never a program's.
//
// The run: start, the scan of the message index from the last record down to record 2, and
// the end of run, with the error policies in force around each stretch.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/platform.h"
#include "core/text.h"
#include "core/version.h"

namespace kolpar {

// The implementer's credit, after " processing started" and after " Wpage server".
inline constexpr const char* kolpar_credit = " for Linux";

struct RunState {
  int saved_row = 25;  // a cursor found on row 24 is put back on row 25
  int saved_column = 1;
  Text version = kolpar_version;
  Text signature;     // closing line of every reply; ends in one blank
  Text current_name;  // what a "Cant find " report names
  Real record_number = 0;
  std::int16_t query_count = 0;  // callsigns accepted during the whole run
};

Text start_line(const RunState& run);
Text status_line(const Text& time, std::int16_t query_count);

// The options that stand before the restart argument.
struct RunOptions {
  bool verbose = false;  // -v, --verbose: a line on `errors` for every request answered
  // -n, --dry-run: every answer computed, nothing written; one line a request on `dry_out`.
  bool dry_run = false;
};

// Takes -v/--verbose and -n/--dry-run off the front of the arguments, in any order; the rest,
// joined with single blanks, is the command tail.
RunOptions take_run_options(std::vector<Text>& arguments);

// One whole run in the current directory. `command_tail` is the program's arguments joined
// with single blanks. Gives the exit status: 0 after the normal end, 1 after the end through the
// error report or "Cant find ", and when the log cannot be created at start; each of those
// writes one line on `errors` as its last, after the screen. Warnings of requests left
// unanswered and journal steps passed over go to `errors` as they happen.
int run_kolpar(const Text& command_tail, Files& files, Screen& screen, Clock& clock,
               std::ostream& errors, const RunOptions& options = {},
               std::ostream* dry_out = nullptr);

}  // namespace kolpar
