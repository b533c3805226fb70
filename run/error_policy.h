// The main error policy: a failure abandons what is in progress, closes all files, sounds the
// bell and reports on row 24. For 52 and 53 the report is "Cant find " and a name, and the run
// ends at once; otherwise the error line follows and the run ends through finish_run with the
// run's starting number written back. Beside it, the two refusals that a run tolerates: a WP
// file that cannot be opened, and a log that cannot be read at the start.
#pragma once

#include "config/last_processed.h"
#include "config/parms.h"
#include "core/failure.h"
#include "core/files.h"
#include "core/platform.h"
#include "core/text.h"
#include "store/answer.h"

namespace kolpar {

enum class ReportEnd {
  at_once,     // "Cant find ": no state file, no status line, no cursor restore
  finish_run,  // the error line: the end of run follows
};

Text error_line(int code, const Text& number_text);

// Carries out the main policy's report of failure `code`.
ReportEnd report_failure(int code, FileSystem& fs, Screen& screen, const Text& current_name,
                         const Text& number_text, LastProcessedState& last);

// The line written to standard error when the log cannot be created at start: the log's name,
// the failure number, then the path and the reason that `failure` gives (or `fs` finds).
Text log_creation_message(const Text& log_name, const Failure& failure, FileSystem& fs);

// The reason given for a name that holds an LF: the parameter file was written with LF line
// ends, so every name after its first line is made of the rest of the file. The conversion it
// gives mends any mix of line ends and may be repeated, and names the file as it is on disk.
Text lf_parms_reason(FileSystem& fs);

// Whether "PARMS.BB" was written with LF line ends: its first line, as the system reads it,
// holds an LF, so the file (or its start) reads as one line and the names made of it are empty
// or made of the rest of the file. False when it cannot be read.
bool parms_has_lf_line_ends(FileSystem& fs);

// The sysop's line on standard error for a failure that ended the run through the error report
// or the "Cant find " report (52, 53): "Kolpar: error N at message M: NAME (PATH): REASON" or
// "Kolpar: cannot find NAME (PATH): REASON". NAME is the file the failure names, else
// `current_name`; PATH is the path the file layer used, else the one `fs` finds for NAME; the
// reason is the failure's own, else failure_reason, and lf_parms_reason where NAME holds an LF,
// or is empty while parms_has_lf_line_ends. " at message M" stands only while `number_text` is
// set. Control bytes are written as "\xNN".
Text failure_diagnostic(const Failure& failure, const Text& current_name, const Text& number_text,
                        FileSystem& fs);

// A callsign whose WP file cannot be opened, whatever the refusal, is passed over: it was
// counted, and it leaves nothing in the reply, the forward or the log. Removes such outcomes.
void pass_over_refused_lookups(Answer& answer);

// Writes the log's header when the log is missing (53 or 76 on opening it for reading) or holds
// 0 bytes; a log that exists but cannot be read is left alone. A failure while writing the
// header, or when it cannot be told whether the log is there, is thrown.
void ensure_log(FileSystem& fs, const ParmsConfig& parms, const ClockReading& now);

}  // namespace kolpar
