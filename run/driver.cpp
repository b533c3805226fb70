// The run driver. Implementation notes:
// - Every step opens what it uses and closes it again; no file is held from one record to the
//   next, so the index file and a message text file are never open together.
// - A failure anywhere in the start or the scan goes to the main policy, which reports it and
//   ends through finish_run. A failure inside finish_run is reported only when nothing has been
//   reported yet; the finish_run that follows that report is the last one: a step that fails
//   there is skipped and the remaining steps still run, so the status line and the cursor are
//   always put back.
// - Running out of memory is reported as failure 7, like any other failure.
// - A request is all or nothing: everything it writes is computed first, with nothing changed
//   but the lookup's deletion of a WP file under 4 bytes (which loses nothing); then it is
//   journaled and applied (run/journal.h). A journal left by a stopped run is completed before
//   the scan.
// - No message stops the server: a request that its own text makes unanswerable while its answer
//   is computed is abandoned then, having written nothing (run/request_answer.h).
// - A dry run is the same run over a door that lets no change through (platform/
//   read_only_files.h): it computes every request's writes and commits none (the reply only
//   stands in for the text at the door, for a later record of the same message), leaves the
//   log, the state file, the temporaries and the journal alone, and says on its own output what
//   a run would answer. The door turns any write it was not told to leave out into a fault of
//   the program, never into a written byte.
#include "run/driver.h"

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/last_processed.h"
#include "config/parms.h"
#include "core/failure.h"
#include "core/files.h"
#include "log/run_log.h"
#include "platform/read_only_files.h"
#include "reply/forward.h"
#include "reply/reply_record.h"
#include "reply/reply_text.h"
#include "run/error_policy.h"
#include "run/journal.h"
#include "run/request_answer.h"
#include "store/answer.h"
#include "store/index_record.h"
#include "store/request_state.h"
#include "store/selection.h"

namespace kolpar {

namespace {

constexpr int status_row = 24;
constexpr int progress_column = 70;
constexpr int line_width = 79;

// The requests answered but not yet applied: they share one journal.
struct Group {
  Journal journal;
  FileEnd forward_end;  // CONTINUE.OUT and the log as the group's appends leave them
  FileEnd log_end;
  std::size_t bytes = 0;
  std::vector<std::int16_t> query_counts;  // the run's count after each request
  std::vector<Text> answered_lines;        // what -v says of each request once it is applied
};

// What -v and a dry run say of a request that a journal completes: its callsigns were counted
// by the run that journaled it.
constexpr const char* journal_answered = "answered from the journal of a stopped run";

// What a dry run has said so far, and the messages of the journal it found: the next run
// completes those from the journal before its scan, so the scan passes them by.
struct DryRun {
  DryRun(ReadOnlyFiles& door_, std::ostream& out_) : door(door_), out(out_) {}
  ReadOnlyFiles& door;
  std::ostream& out;
  int answered = 0;
  int abandoned = 0;
  std::vector<std::uint16_t> journaled;
  Text first_answered;  // the message whose failure a run's first journal would be told as
  Text would_end;       // the failure line of a run that the dry run foresees failing
};

struct Run {
  Run(Files& files, Screen& screen_, Clock& clock_, std::ostream& errors_)
      : fs(files), screen(screen_), clock(clock_), errors(errors_) {}
  FileSystem fs;
  Screen& screen;
  Clock& clock;
  RunState state;
  ParmsConfig parms;
  LastProcessedState last;
  bool parms_read = false;       // the directories of the state file and the log are known
  bool last_loaded = false;      // the state file's number is known, so it can be written back
  bool journal_removed = false;  // a journal's removal is yet to be brought to the disk
  RequestState request;
  Group group;
  std::ostream& errors;
  bool verbose = false;
  DryRun* dry = nullptr;            // set for a dry run
  std::set<Text> skipped_wp_files;  // the WP files warned of as skipped, each once a run
  Text diagnostic;  // the line for `errors` once the failure reported has ended the run
};

// Runs `step` and gives the failure it ended with, if any.
std::optional<Failure> failure_of(const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (const Failure& f) {
    return f;
  } catch (const std::bad_alloc&) {
    return Failure(failure::out_of_memory);
  }
}

// The start of a request's line on -v and in a dry run: "message 101 from Q1ABC: ".
Text request_line_start(const RequestState& request) {
  return "message " + request.number_text + " from " + printable_text(request.from) + ": ";
}

// The request's callsigns by outcome: found, forwarded (not found) and skipped (a lookup that
// its WP file refused). A callsign without a digit, rejected in the reply, counts in none.
Text outcome_counts(const Answer& answer) {
  int found = 0;
  int forwarded = 0;
  int skipped = 0;
  for (const CallsignOutcome& outcome : answer.outcomes) {
    if (outcome.kind == OutcomeKind::found) ++found;
    if (outcome.kind == OutcomeKind::not_found) ++forwarded;
    if (outcome.kind == OutcomeKind::refused) ++skipped;
  }
  return std::to_string(found) + " found, " + std::to_string(forwarded) + " forwarded, " +
         std::to_string(skipped) + " skipped";
}

// A request left unanswered: a dry run says so and why; a run tells the sysop on `errors`.
void abandon_request(Run& run, const Text& why) {
  if (run.dry == nullptr) {
    run.errors << "Kolpar: message " << printable_text(run.request.number_text) << " from "
               << printable_text(run.request.from) << " not answered: " << why << '\n';
    return;
  }
  ++run.dry->abandoned;
  run.dry->out << request_line_start(run.request)
               << "would not be answered: " << printable_text(why) << '\n';
}

// What the sysop should hear of an answer the run gives: a text that was not there, so that the
// system's "No requests reached this server" is no surprise, and each WP file that refused its
// callsigns (once a run: every callsign of it is skipped alike).
void warn_of_answer(Run& run, const Answer& answer) {
  const RequestState& request = run.request;
  if (request.text_missing && answer.no_text) {
    run.errors << "Kolpar: " << request_line_start(request) << "its text "
               << text_words(run.fs, request.text_file_name) << " is not there: answered \""
               << no_requests_text << "\"\n";
  }
  for (const CallsignOutcome& outcome : answer.outcomes) {
    const FailedFile& file = outcome.refused_file;
    // A WP file that is not there (its directory neither) is none that refused anything.
    if (outcome.kind != OutcomeKind::refused || file.name.empty() ||
        outcome.failure == failure::path_not_found) {
      continue;
    }
    if (!run.skipped_wp_files.insert(file.name).second) continue;
    const Text path = file.path.empty() ? run.fs.path_of(file.name) : file.path;
    const Text reason = file.reason.empty() ? failure_reason(outcome.failure) : file.reason;
    run.errors << "Kolpar: " << printable_text(file.name) << " (" << printable_text(path)
               << "): " << printable_text(reason) << ": its callsigns are skipped\n";
  }
}

// A dry run completes no journal: it says what the next run does with the one it finds. A
// refused journal ends the dry run as it ends the next run.
void tell_of_journal(Run& run) {
  const FoundJournal found = find_journal(run.fs);
  std::ostream& out = run.dry->out;
  switch (found.kind) {
    case JournalKind::none:
      return;
    case JournalKind::torn:
      out << "a torn journal is there: the next run removes it\n";
      return;
    case JournalKind::refused:
      out << "a journal is there: the next run refuses it: " << found.why << '\n';
      fail(failure::path_file_access_error, journal_file_name);
    case JournalKind::whole:
      break;
  }
  if (const auto& updates = found.decoded.journal.updates) {
    // A sending's messages go to the forward file; no request of the index is in it.
    const std::size_t messages = updates->forwards.size();
    out << "a journal of a sending of " << messages << " update message"
        << (messages == 1 ? "" : "s") << " is there: the next run completes it first\n";
    return;
  }
  const auto& requests = found.decoded.journal.requests;
  out << "a journal of message" << (requests.size() == 1 ? " " : "s ");
  for (std::size_t i = 0; i < requests.size(); ++i) {
    out << (i == 0 ? "" : ", ") << requests[i].message_number;
    run.dry->journaled.push_back(requests[i].message_number);
  }
  out << " is there: the next run completes it first\n";
  // The next run answers them from the journal, before its scan.
  for (const RequestWrites& request : requests) {
    ++run.dry->answered;
    out << "message " << request.message_number << " from "
        << printable_text(journal_request_sender(request)) << ": would be " << journal_answered
        << '\n';
  }
}

// The main policy's report of a failure, with the sysop's line kept for the end of the run
// (made once the report has closed every file); a dry run, whose screen nobody sees, also says
// how the run would end.
ReportEnd report(Run& run, const Failure& failure) {
  const ReportEnd end = report_failure(failure.code(), run.fs, run.screen, run.state.current_name,
                                       run.request.number_text, run.last);
  run.diagnostic =
      failure_diagnostic(failure, run.state.current_name, run.request.number_text, run.fs);
  if (run.dry != nullptr) {
    const Text shown = end == ReportEnd::at_once
                           ? "Cant find " + run.state.current_name
                           : error_line(failure.code(), run.request.number_text);
    run.dry->out << "the run would end with: " << printable_text(shown) << '\n';
  }
  return end;
}

void show_on_row_24(Screen& screen, const Text& line) {
  screen.move_cursor(status_row, 1);
  screen.write_text(left_text(line, line_width));
}

// End of run, from storing the last-processed number to putting the cursor back.
void finish_run(Run& run, bool reported) {
  const std::function<void()> steps[] = {
      [&] {
        if (!run.journal_removed) return;
        run.journal_removed = false;
        sync_journal_removal(run.fs);
      },
      // A run that failed before it knew the state file's number would write 2 over it (or,
      // before the parameter file was read, into the current directory): it leaves it alone.
      [&] {
        if (!run.last_loaded || run.dry != nullptr) return;
        save_last_processed(run.fs, run.parms, run.last);
        run.fs.close_all_files();
      },
      [&] {
        if (!run.parms_read || run.dry != nullptr) return;
        finish_log(run.fs, run.parms);
        run.fs.close_all_files();
      },
      [&] {
        show_on_row_24(run.screen, status_line(time_text(run.clock.now()), run.state.query_count));
      },
  };
  for (const auto& step : steps) {
    const auto failed = failure_of(step);
    if (!failed) continue;
    if (reported) {
      // The step is skipped; a closing that fails as well has no one left to report to.
      failure_of([&] { run.fs.close_all_files(); });
      continue;
    }
    if (report(run, *failed) == ReportEnd::finish_run) finish_run(run, true);
    return;
  }
  run.screen.move_cursor(run.state.saved_row, run.state.saved_column);
}

// Everything an answered request writes, computed before any file changes; its appends are
// placed by the group it joins.
RequestWrites request_writes(Run& run, const Answer& answer) {
  FileSystem& fs = run.fs;
  const ParmsConfig& parms = run.parms;
  const RequestState& request = run.request;
  RequestWrites writes;
  writes.message_number = request.number;
  writes.record_number = round_int32(run.state.record_number);
  writes.reply =
      reply_file_text(reply_entries(answer, parms), answer.invalid_lines, run.state.signature);
  writes.forward.bytes = forward_message(parms, request, forward_body(answer, parms));

  const FileHandle index = open_index_file(fs, parms.msg_file);
  const IndexRecord record = read_index_record(fs, index, run.state.record_number);
  fs.close_all_files();
  const ReplyRecord reply = make_reply_record(record, parms, request, status_text(answer),
                                              static_cast<std::int32_t>(writes.reply.size()));
  writes.record_before = encode_index_record(record);
  writes.reply_record = encode_index_record(reply.record);

  const LogEntryValues entry{
      request.number_text,  reply.values.to_call,     reply.values.to_hier, reply.values.sender_bbs,
      reply.values.subject, reply.values.status_text, found_list(answer),   forward_list(answer)};
  writes.log.bytes = log_entry_text(entry, run.clock.now());
  note_text_before(fs, journal_text_name(parms, request.number), writes);
  return writes;
}

// Applies the requests gathered so far, with one journal for all of them.
void commit_group(Run& run) {
  if (run.group.journal.requests.empty()) return;
  Journal journal = std::move(run.group.journal);
  const Text number_text = run.request.number_text;
  const std::vector<std::int16_t> counts = std::move(run.group.query_counts);
  const std::vector<Text> answered_lines = std::move(run.group.answered_lines);
  run.group = Group{};
  // A failure is reported for the request whose step failed (the first while the journal is
  // written), with the callsigns counted up to it: as if the later ones had not been looked at.
  run.request.number_text = std::to_string(journal.requests.front().message_number);
  std::vector<bool> applied;
  try {
    applied = commit_journal(run.fs, run.parms, journal, run.request.number_text, run.errors);
    run.journal_removed = true;
  } catch (const Failure&) {
    for (std::size_t i = 0; i < journal.requests.size(); ++i) {
      if (std::to_string(journal.requests[i].message_number) == run.request.number_text) {
        run.state.query_count = counts[i];
      }
    }
    throw;
  }
  run.request.number_text = number_text;
  if (!run.verbose) return;
  for (std::size_t i = 0; i < applied.size(); ++i) {
    if (applied[i]) run.errors << "Kolpar: " << answered_lines[i] << '\n';
  }
}

// A request's text that is a link of another user's is never followed: the request is left.
bool text_is_foreign_link(Run& run) {
  const FileFacts facts = run.fs.facts(journal_text_name(run.parms, run.request.number));
  return facts.kind == FileFacts::Kind::link && !facts.owned_by_user && !facts.owned_by_root;
}

// One request, from its text header to its log entry. An abandoned request writes nothing.
void answer_request(Run& run) {
  if (run.dry != nullptr && std::find(run.dry->journaled.begin(), run.dry->journaled.end(),
                                      run.request.number) != run.dry->journaled.end()) {
    return;
  }
  if (text_is_foreign_link(run)) {
    abandon_request(run, "its text is a link owned by another user");
    return;
  }
  // A group holds one request of a message: a second is answered from the first's reply.
  const auto& grouped = run.group.journal.requests;
  if (std::any_of(grouped.begin(), grouped.end(),
                  [&](const RequestWrites& w) { return w.message_number == run.request.number; })) {
    commit_group(run);
  }
  Answer answer;
  const RequestAnswer gathered =
      gather_answer(run.fs, run.parms, run.request, answer, run.state.query_count,
                    run.dry != nullptr ? ShortWpFile::kept : ShortWpFile::deleted);
  if (gathered.abandoned) {
    abandon_request(run, gathered.why);
    return;
  }
  // A dry run says on its own output what a run answers.
  if (run.dry == nullptr) warn_of_answer(run, answer);
  const Text counts = outcome_counts(answer);
  pass_over_refused_lookups(answer);
  // The text may still be open for reading from the header scan or the query lines.
  run.fs.close_all_files();
  RequestWrites writes;
  try {
    writes = request_writes(run, answer);
  } catch (const Failure& failure) {
    // A text of the answer beyond 32767 bytes: the request's own text made it unanswerable.
    if (!made_by_its_text(failure.code())) throw;
    run.fs.close_all_files();
    abandon_request(run, "its answer would pass 32767 bytes");
    return;
  }
  // Longer than a journal holds: the request's own text made it unanswerable.
  if (writes.reply.size() > max_journal_text || writes.forward.bytes.size() > max_journal_text ||
      writes.log.bytes.size() > max_journal_text) {
    abandon_request(run, "its answer is larger than a journal holds");
    return;
  }
  run.fs.close_all_files();
  // A dry run commits nothing: its writes were computed to find what would abandon it. Its
  // reply stands in for the text, which a second record of the message reads as in a run.
  if (run.dry != nullptr) {
    run.dry->door.stand_in(journal_text_name(run.parms, run.request.number), writes.reply);
    if (run.dry->first_answered.empty()) run.dry->first_answered = run.request.number_text;
    ++run.dry->answered;
    run.dry->out << request_line_start(run.request) << "would be answered, " << counts << '\n';
    return;
  }

  // A group stays within the journal's bounds.
  Group& group = run.group;
  const std::size_t size = writes.reply.size() + writes.text_start.size() +
                           writes.forward.bytes.size() + writes.log.bytes.size() + 2048;
  if (group.journal.requests.size() >= max_journal_requests ||
      (!group.journal.requests.empty() && group.bytes + size > max_journal_body)) {
    commit_group(run);
  }
  if (group.journal.requests.empty()) {
    group.forward_end = file_end(run.fs, forward_file_name);
    group.log_end = file_end(run.fs, log_file_name(run.parms));
  }
  place_append_step(writes.forward, group.forward_end);
  place_append_step(writes.log, group.log_end);
  group.bytes += size;
  group.journal.requests.push_back(std::move(writes));
  group.query_counts.push_back(run.state.query_count);
  group.answered_lines.push_back(request_line_start(run.request) + "answered, " + counts);
}

// The journal goes into the current directory before a run writes anything of its answers: where
// it cannot be made, the run ends there, having answered nothing. A dry run can know it.
void foresee_journal(Run& run) {
  if (run.dry == nullptr || run.dry->first_answered.empty()) return;
  const ReplaceTarget target = run.dry->door.replace_target(journal_file_name);
  if (target.directory_writable) return;
  const Failure failure(
      failure::path_file_access_error,
      FailedFile{journal_file_name, run.dry->door.path_of(journal_file_name), target.refusal});
  run.dry->would_end =
      failure_diagnostic(failure, run.state.current_name, run.dry->first_answered, run.fs);
}

void scan_records(Run& run) {
  const std::string_view type_mark = run.parms.wp_file_type == "S" ? " S" : " L";
  while (run.state.record_number >= 2) {
    const auto candidate = read_candidate(run.fs, run.parms, run.state.record_number, run.request);
    if (candidate) {
      note_examined(run.last, static_cast<Real>(run.request.number));
      if (!(static_cast<Real>(run.request.number) > run.last.last_processed)) break;
      run.screen.move_cursor(status_row, progress_column);
      // The number (5 digits at most) and the mark, put together without a string of their own.
      const Text& number = run.request.number_text;
      char field[16];
      const std::size_t length = std::min(number.size(), sizeof field - type_mark.size());
      std::copy_n(number.data(), length, field);
      std::copy_n(type_mark.data(), type_mark.size(), field + length);
      run.screen.write_text(std::string_view(field, length + type_mark.size()));
      if (classify_candidate(run.fs, run.parms, *candidate, run.request)) answer_request(run);
    }
    run.state.record_number = to_real(static_cast<double>(run.state.record_number) - 1.0);
  }
}

// The scan, and the group of requests it has answered applied at its end, or before a failure
// is reported: what was answered before the failure is written.
void scan(Run& run) {
  try {
    scan_records(run);
  } catch (const Failure&) {
    commit_group(run);
    throw;
  }
  commit_group(run);
}

}  // namespace

Text start_line(const RunState& run) {
  return "SRV>:Kolpar " + run.version + " processing started" + kolpar_credit + blank_text(10);
}

Text status_line(const Text& time, std::int16_t query_count) {
  return "SRV>:Kolpar ran at (" + time + ") " + integer_text(query_count) + " Queries processed " +
         blank_text(25);
}

RunOptions take_run_options(std::vector<Text>& arguments) {
  RunOptions options;
  std::size_t taken = 0;
  for (; taken < arguments.size(); ++taken) {
    const Text& argument = arguments[taken];
    if (argument == "-v" || argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "-n" || argument == "--dry-run") {
      options.dry_run = true;
    } else {
      break;
    }
  }
  arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(taken));
  return options;
}

namespace {

// The run itself; `dry` set for a dry run.
int run_in_directory(const Text& command_tail, Files& files, Screen& screen, Clock& clock,
                     std::ostream& errors, const RunOptions& options, DryRun* dry) {
  Run run(files, screen, clock, errors);
  run.verbose = options.verbose;
  run.dry = dry;
  RunState& state = run.state;

  state.saved_column = screen.cursor_column();
  state.saved_row = screen.cursor_row() == status_row ? 25 : screen.cursor_row();
  show_on_row_24(screen, start_line(state));
  state.signature = "Kolpar " + state.version + " Wpage server" + kolpar_credit + " ";

  const auto start_and_scan = [&]() -> std::optional<int> {
    state.current_name = "PARMS.BB";
    run.parms = read_parms(run.fs);
    run.parms_read = true;
    // Each directory that "PARMS.BB" names is opened once, now: whatever is put under its name
    // later, the run reads and writes in the directory it opened.
    std::vector<Text> held;
    for (const Text* name : {&run.parms.bbwpag_dir, &run.parms.msg_dir, &run.parms.msg_file}) {
      const Text directory = directory_of_name(*name);
      if (std::find(held.begin(), held.end(), directory) != held.end()) continue;
      run.fs.hold_directory(directory);
      held.push_back(directory);
    }
    state.current_name = run.parms.bbwpag_dir;
    run.last = read_last_processed(run.fs, run.parms);
    // From here a failure writes the state file's number back: a restart argument that fails
    // leaves the state file as it was (0 when there was none).
    run.last_loaded = true;
    try {
      apply_command_tail(run.last, command_tail);
    } catch (const Failure& f) {
      throw Failure(f.code(), f.context(),
                    FailedFile{{}, {}, "the restart argument " + command_tail + " is no number"});
    }

    // The log is made to exist under a policy of its own: a log that cannot be created ends
    // the run at once, since the run could keep no record of its work.
    try {
      if (dry == nullptr) ensure_log(run.fs, run.parms, clock.now());
    } catch (const Failure& f) {
      run.fs.close_all_files();
      errors << log_creation_message(log_file_name(run.parms), f, run.fs) << '\n';
      return 1;
    }

    state.current_name = run.parms.msg_file;
    run.fs.close_all_files();
    if (dry != nullptr) {
      tell_of_journal(run);
    } else {
      // Temporaries of replacements that a stopped run left are of no use to anyone.
      const Text wp_directory = directory_of_name(run.parms.bbwpag_dir);
      const Text msg_directory = directory_of_name(run.parms.msg_dir);
      run.fs.remove_leftover_temporaries(wp_directory);
      if (msg_directory != wp_directory) run.fs.remove_leftover_temporaries(msg_directory);
      // A request that a stopped run left half applied is finished before anything else.
      const CompletedJournal completed =
          complete_journal(run.fs, run.parms, run.request.number_text, run.errors);
      run.journal_removed = completed.removed;
      if (run.verbose) {
        for (const CompletedRequest& request : completed.requests) {
          run.errors << "Kolpar: message " << request.message_number << " from "
                     << printable_text(request.from) << ": " << journal_answered << '\n';
        }
      }
    }
    run.request.number_text.clear();
    run.fs.close_all_files();
    const FileHandle index = open_index_file(run.fs, run.parms.msg_file);
    state.record_number = index_record_count(run.fs, index);
    scan(run);
    run.fs.close_all_files();
    foresee_journal(run);
    return std::nullopt;
  };

  std::optional<int> early_status;
  const auto failed = failure_of([&] { early_status = start_and_scan(); });
  if (early_status) return *early_status;
  if (!failed) {
    finish_run(run, false);
  } else if (report(run, *failed) == ReportEnd::finish_run) {
    finish_run(run, true);
  }
  // A failure end is told to the sysop after the screen is written, and to the caller.
  if (run.diagnostic.empty()) return 0;
  errors << run.diagnostic << '\n';
  return 1;
}

}  // namespace

int run_kolpar(const Text& command_tail, Files& files, Screen& screen, Clock& clock,
               std::ostream& errors, const RunOptions& options, std::ostream* dry_out) {
  if (!options.dry_run) {
    return run_in_directory(command_tail, files, screen, clock, errors, options, nullptr);
  }
  ReadOnlyFiles read_only(files);
  DryRun dry(read_only, dry_out != nullptr ? *dry_out : errors);
  const int status =
      run_in_directory(command_tail, read_only, screen, clock, errors, options, &dry);
  if (!dry.would_end.empty()) {
    dry.out << "the run would end: " << dry.would_end << '\n';
    return 1;
  }
  dry.out << dry.answered << (dry.answered == 1 ? " request" : " requests")
          << " would be answered; " << dry.abandoned << " abandoned\n";
  return status;
}

}  // namespace kolpar
