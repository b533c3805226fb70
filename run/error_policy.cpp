// The main error policy and the texts it shows.
#include "run/error_policy.h"

#include "core/failure.h"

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

Text log_creation_message(const Text& log_name, int code) {
  return "Kolpar: cannot create the log file " + log_name + " (error " + std::to_string(code) + ")";
}

}  // namespace kolpar
