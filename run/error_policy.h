// The main error policy: a failure abandons what is in progress, closes all files, sounds the
// bell and reports on row 24. For 52 and 53 the report is "Cant find " and a name, and the run
// ends at once; otherwise the error line follows and the run ends through finish_run with the
// run's starting number written back.
#pragma once

#include "config/last_processed.h"
#include "core/files.h"
#include "core/platform.h"
#include "core/text.h"

namespace kolpar {

enum class ReportEnd {
  at_once,     // "Cant find ": no state file, no status line, no cursor restore
  finish_run,  // the error line: the end of run follows
};

Text error_line(int code, const Text& number_text);

// Carries out the main policy's report of failure `code`.
ReportEnd report_failure(int code, FileSystem& fs, Screen& screen, const Text& current_name,
                         const Text& number_text, LastProcessedState& last);

// The line written to standard error when the log cannot be created at start.
Text log_creation_message(const Text& log_name, int code);

}  // namespace kolpar
