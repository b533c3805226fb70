// The main error policy and the texts it shows.
#include "run/error_policy.h"

#include <optional>
#include <vector>

#include "core/failure.h"
#include "log/run_log.h"

namespace kolpar {

Text error_line(int code, const Text& number_text) {
  return "*** Kolpar *** ERROR # > " + std::to_string(code) + " Message # >" + number_text;
}

ReportEnd report_failure(int code, FileSystem& fs, Screen& screen, const Text& current_name,
                         const Text& number_text, LastProcessedState& last) {
  try {
    fs.close_all_files();
  } catch (const Failure&) {
    // Every file is closed all the same; the failure being reported is the one that counts.
  }
  screen.bell();
  screen.move_cursor(24, 1);
  // The next run examines again what this run examined.
  last.high_water = last.last_processed;
  if (code == failure::bad_file_number || code == failure::file_not_found) {
    screen.write_text("Cant find " + current_name);
    screen.line_end();
    screen.line_end();
    return ReportEnd::at_once;
  }
  // The start line or status line already on row 24 stays; the report goes below it.
  screen.line_end();
  screen.write_text(error_line(code, number_text));
  screen.line_end();
  return ReportEnd::finish_run;
}

namespace {

// The file a failure is about, as the sysop's lines name it.
struct NamedFile {
  Text name;
  Text path;
  Text reason;
};

NamedFile named_file(const Failure& failure, const Text& fallback_name, FileSystem& fs) {
  const FailedFile& file = failure.file();
  NamedFile named;
  named.name = file.name.empty() ? fallback_name : Text(file.name);
  named.path = !file.name.empty() && !file.path.empty() ? Text(file.path) : fs.path_of(named.name);
  named.reason = file.reason.empty() ? failure_reason(failure.code()) : Text(file.reason);
  if (named.name.find('\n') != Text::npos || (named.name.empty() && parms_has_lf_line_ends(fs))) {
    named.reason = lf_parms_reason(fs);
  }
  return named;
}

}  // namespace

Text log_creation_message(const Text& log_name, const Failure& failure, FileSystem& fs) {
  const NamedFile file = named_file(failure, log_name, fs);
  return "Kolpar: cannot create the log file " + printable_text(log_name) + " (error " +
         std::to_string(failure.code()) + "): " + printable_text(file.path) + ": " +
         printable_text(file.reason);
}

Text lf_parms_reason(FileSystem& fs) {
  const Text path = fs.path_of("PARMS.BB");
  const std::size_t slash = path.find_last_of('/');
  const Text file = slash == Text::npos ? path : path.substr(slash + 1);
  return "PARMS.BB has LF line ends; convert it to CR LF: sed -i 's/\\r*$/\\r/' " + file +
         ", or unix2dos " + file;
}

bool parms_has_lf_line_ends(FileSystem& fs) {
  // The first line ends at the first CR; a long first line is an LF file's whole start.
  constexpr std::size_t enough = 4096;
  std::optional<FilePart> start;
  try {
    start = fs.read_part("PARMS.BB", 0, enough);
  } catch (const Failure&) {
    return false;
  }
  if (!start) return false;
  const Text& bytes = start->bytes;
  return bytes.find('\n') < bytes.find('\r');
}

Text failure_diagnostic(const Failure& failure, const Text& current_name, const Text& number_text,
                        FileSystem& fs) {
  const NamedFile file = named_file(failure, current_name, fs);
  const Text where = printable_text(file.name) + " (" + printable_text(file.path) +
                     "): " + printable_text(file.reason);
  const int code = failure.code();
  if (code == failure::bad_file_number || code == failure::file_not_found) {
    return "Kolpar: cannot find " + where;
  }
  return "Kolpar: error " + std::to_string(code) +
         (number_text.empty() ? "" : " at message " + printable_text(number_text)) + ": " + where;
}

void pass_over_refused_lookups(Answer& answer) {
  std::erase_if(answer.outcomes, [](const CallsignOutcome& outcome) {
    return outcome.kind == OutcomeKind::refused;
  });
}

void ensure_log(FileSystem& fs, const ParmsConfig& parms, const ClockReading& now) {
  const Text name = log_file_name(parms);
  try {
    // A log of 0 bytes is a header write that never finished: it counts as missing.
    const FileHandle f = fs.open_file(name, FileMode::read);
    const std::int32_t size = fs.file_size(f);
    fs.close_file(f);
    if (size > 0) return;
  } catch (const Failure& error) {
    // Only a log that is not there gets a new header. One that is there but cannot be read
    // (no permission, held by another process) is left as it is: emptying it would lose the
    // entries of earlier runs.
    if (error.code() != failure::file_not_found && error.code() != failure::path_not_found) {
      // A refusal that says nothing of whether the log is there (a full table of handles, a
      // device error) would leave a missing log to be created by the first entry, without its
      // header: only a log that is there is left alone. When even that cannot be told, the log
      // cannot be made sure of, and the caller hears of it.
      if (fs.file_exists(name)) return;
    }
  }
  // A failure from here on is the caller's: the run cannot go on without its log.
  write_log_header(fs, parms, now);
}

}  // namespace kolpar
