// The run driver. Implementation notes:
// - Every step opens what it uses and closes it again; no file is held from one record to the
//   next, so the index file and a message text file are never open together.
// - A failure anywhere in the start or the scan goes to the main policy, which reports it and
//   ends through finish_run. A failure inside finish_run is reported only when nothing has been
//   reported yet; the finish_run that follows that report is the last one: a step that fails
//   there is skipped and the remaining steps still run, so the status line and the cursor are
//   always put back.
// - Running out of memory is reported as failure 7, like any other failure.
#include "run/driver.h"

#include <functional>
#include <new>
#include <optional>

#include "config/last_processed.h"
#include "config/parms.h"
#include "core/failure.h"
#include "core/files.h"
#include "log/run_log.h"
#include "reply/forward.h"
#include "reply/reply_record.h"
#include "reply/reply_text.h"
#include "run/error_policy.h"
#include "run/request_answer.h"
#include "store/index_record.h"
#include "store/request_state.h"
#include "store/selection.h"

namespace kolpar {

namespace {

constexpr int status_row = 24;
constexpr int progress_column = 70;
constexpr int line_width = 79;

struct Run {
  Run(Files& files, Screen& screen_, Clock& clock_) : fs(files), screen(screen_), clock(clock_) {}
  FileSystem fs;
  Screen& screen;
  Clock& clock;
  RunState state;
  ParmsConfig parms;
  LastProcessedState last;
  RequestState request;
};

// Runs `step` and gives the failure number it ended with, if any.
std::optional<int> failure_of(const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (const Failure& f) {
    return f.code();
  } catch (const std::bad_alloc&) {
    return failure::out_of_memory;
  }
}

void show_on_row_24(Screen& screen, const Text& line) {
  screen.move_cursor(status_row, 1);
  screen.write_text(left_text(line, line_width));
}

// End of run, from storing the last-processed number to putting the cursor back.
int finish_run(Run& run, bool reported) {
  const std::function<void()> steps[] = {
      [&] {
        save_last_processed(run.fs, run.parms, run.last);
        run.fs.close_all_files();
      },
      [&] {
        finish_log(run.fs, run.parms);
        run.fs.close_all_files();
      },
      [&] {
        show_on_row_24(run.screen, status_line(time_text(run.clock.now()), run.state.query_count));
      },
  };
  for (const auto& step : steps) {
    const auto code = failure_of(step);
    if (!code) continue;
    if (reported) {
      run.fs.close_all_files();
      continue;
    }
    if (report_failure(*code, run.fs, run.screen, run.state.current_name, run.request.number_text,
                       run.last) == ReportEnd::at_once) {
      return 0;
    }
    return finish_run(run, true);
  }
  run.screen.move_cursor(run.state.saved_row, run.state.saved_column);
  return 0;
}

// One request, from its text header to its log entry. An abandoned request is left as it was.
void answer_request(Run& run) {
  RequestState& request = run.request;
  if (gather_answer(run.fs, run.parms, request, run.state.query_count) ==
      RequestAnswer::abandoned) {
    return;
  }
  write_reply_text(run.fs, request, run.state.signature);
  append_forward(run.fs, run.parms, request);
  const ReplyLogValues values =
      make_reply_record(run.fs, run.parms, request, run.state.record_number);
  append_log_entry(run.fs, run.parms, request, values, run.clock.now());
  run.fs.close_all_files();
}

void scan(Run& run) {
  const Text type_mark = run.parms.wp_file_type == "S" ? " S" : " L";
  while (run.state.record_number >= 2) {
    const auto candidate = read_candidate(run.fs, run.parms, run.state.record_number, run.request);
    if (candidate) {
      note_examined(run.last, static_cast<Real>(run.request.number));
      if (!(static_cast<Real>(run.request.number) > run.last.last_processed)) break;
      run.screen.move_cursor(status_row, progress_column);
      run.screen.write_text(run.request.number_text + type_mark);
      if (classify_candidate(run.fs, run.parms, *candidate, run.request)) answer_request(run);
    }
    run.state.record_number = to_real(static_cast<double>(run.state.record_number) - 1.0);
  }
}

}  // namespace

Text start_line(const RunState& run) {
  return "SRV>:Kolpar " + run.version + " processing started" + kolpar_credit + blank_text(10);
}

Text status_line(const Text& time, std::int16_t query_count) {
  return "SRV>:Kolpar ran at (" + time + ") " + integer_text(query_count) + " Queries processed " +
         blank_text(25);
}

int run_kolpar(const Text& command_tail, Files& files, Screen& screen, Clock& clock,
               std::ostream& errors) {
  Run run(files, screen, clock);
  RunState& state = run.state;

  state.saved_column = screen.cursor_column();
  state.saved_row = screen.cursor_row() == status_row ? 25 : screen.cursor_row();
  show_on_row_24(screen, start_line(state));
  state.signature = "Kolpar " + state.version + " Wpage server" + kolpar_credit + " ";

  const auto start_and_scan = [&]() -> std::optional<int> {
    state.current_name = "PARMS.BB";
    run.parms = read_parms(run.fs);
    state.current_name = run.parms.bbwpag_dir;
    load_last_processed(run.fs, run.parms, command_tail, run.last);

    // The log is made to exist under a policy of its own: a log that cannot be created ends
    // the run at once, since the run could keep no record of its work.
    try {
      ensure_log(run.fs, run.parms, clock.now());
    } catch (const Failure& f) {
      run.fs.close_all_files();
      errors << log_creation_message(log_file_name(run.parms), f.code()) << '\n';
      return 1;
    }

    state.current_name = run.parms.msg_file;
    run.fs.close_all_files();
    const FileHandle index = open_index_file(run.fs, run.parms.msg_file);
    state.record_number = index_record_count(run.fs, index);
    scan(run);
    run.fs.close_all_files();
    return std::nullopt;
  };

  std::optional<int> early_status;
  const auto code = failure_of([&] { early_status = start_and_scan(); });
  if (early_status) return *early_status;
  if (code) {
    if (report_failure(*code, run.fs, screen, state.current_name, run.request.number_text,
                       run.last) == ReportEnd::at_once) {
      return 0;
    }
    return finish_run(run, true);
  }
  return finish_run(run, false);
}

}  // namespace kolpar
