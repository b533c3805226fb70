// The sending of update messages. Everything it writes goes through a journal of its own kind,
// as a run's replies do: the messages are placed at the forward file's end and the new state
// file is computed whole before anything is written, so that a sending stopped anywhere is
// completed by the next sending or the next run, and the network gets each message once.
#include "kolpar_wp/send_updates.h"

#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/files.h"
#include "kolpar_wp/tool.h"
#include "kolpar_wp/wp_update.h"
#include "reply/forward.h"
#include "run/journal.h"
#include "wp/wp_edit.h"

namespace kolpar {

namespace {

// "5 lines in 1 message to Q0HUB.#NRW".
std::string what_is_sent(const UpdateSending& sending, const ParmsConfig& parms) {
  std::string words = plural(static_cast<int>(sending.lines.size()), "line", "lines") + " in " +
                      plural(static_cast<int>(sending.messages.size()), "message", "messages") +
                      " to " + printable_text(parms.fwd_wp_to_bbs);
  if (sending.left > 0) {
    words += "; " + plural(static_cast<int>(sending.left), "line is", "lines are") +
             " left for the next sending";
  }
  return words;
}

// A dry run completes no journal: it says what the sending does with the one it finds. The
// state that a sending's journal leaves is what this sending would start from.
bool told_of_journal(FileSystem& fs, const Tool& tool, Text& sent, std::ostream& out) {
  const FoundJournal found = find_journal(fs);
  switch (found.kind) {
    case JournalKind::none:
      return true;
    case JournalKind::torn:
      out << "a torn journal is there: send-updates removes it\n";
      return true;
    case JournalKind::refused:
      tool.err << wp_prefix << tool.named(journal_file_name)
               << ": not replayed: " << printable_text(found.why) << "\n";
      return false;
    case JournalKind::whole:
      break;
  }
  if (const auto& updates = found.decoded.journal.updates) {
    out << "a journal of a sending of "
        << plural(static_cast<int>(updates->forwards.size()), "update message", "update messages")
        << " is there: send-updates completes it first\n";
    sent = updates->state;
  } else {
    out << "a journal of "
        << plural(static_cast<int>(found.decoded.journal.requests.size()), "request", "requests")
        << " is there: send-updates completes it first\n";
  }
  return true;
}

}  // namespace

int send_updates(bool dry_run, Files& files, const FileNaming& naming, const ParmsConfig& parms,
                 Clock& clock, std::ostream& out, std::ostream& err) {
  const Tool tool{files, naming, err};
  if (parms.fwd_wp_to_bbs.empty()) {
    err << wp_prefix << "no BBS to send the update messages to: ;FWD_WP_TO_BBS and "
        << "SEND_WP_TO_BBS are empty in " << tool.named("PARMS.BB") << "; nothing sent\n";
    return wp_refused;
  }
  const ClockReading now = clock.now();
  const CalendarDate today{now.year, now.month, now.day};
  const Text state_name = updates_state_file_name(parms);
  FileSystem fs(files);
  try {
    Text sent;
    if (dry_run) {
      if (!told_of_journal(fs, tool, sent, out)) return wp_refused;
      fs.close_all_files();
    } else {
      // What a stopped run or sending left is finished first: its messages stand in the forward
      // file before this sending's, and its state is the one this sending starts from. The
      // temporaries of replacements it left are of no use to anyone (every lock a run takes is
      // held).
      const Text wp_directory = directory_of_name(parms.bbwpag_dir);
      const Text msg_directory = directory_of_name(parms.msg_dir);
      fs.remove_leftover_temporaries(wp_directory);
      if (msg_directory != wp_directory) fs.remove_leftover_temporaries(msg_directory);
      Text number_text;
      const CompletedJournal completed = complete_journal(fs, parms, number_text, err);
      if (completed.removed) sync_journal_removal(fs);
    }
    if (!dry_run || sent.empty()) sent = read_whole_file(files, state_name).value_or(Text());

    std::vector<WpEntry> entries;
    for (WpListed& listed : list_entries(files, parms)) {
      // An entry that a run never answers is none of the database's.
      if (!listed.unused) entries.push_back(std::move(listed.entry));
    }
    const UpdateSending sending = plan_update_sending(entries, parms, today, sent);
    if (sending.messages.empty()) {
      out << "nothing to send: no entry of this BBS's users was filed or changed since the last "
          << "sending\n";
      return wp_done;
    }
    if (sending.state.size() > max_journal_body) {
      err << wp_prefix << tool.named(state_name) << " would be " << sending.state.size()
          << " bytes, more than a sending's journal holds (" << max_journal_body
          << "); nothing sent\n";
      return wp_refused;
    }
    if (dry_run) {
      for (const Text& message : sending.messages) out << message;
      out << "would send " << what_is_sent(sending, parms) << nothing_written << "\n";
      return wp_done;
    }

    UpdatesWrites writes;
    FileEnd end = file_end(fs, forward_file_name);
    for (const Text& message : sending.messages) {
      AppendStep step;
      step.bytes = message;
      place_append_step(step, end);
      writes.forwards.push_back(std::move(step));
    }
    writes.state = sending.state;
    note_state_before(fs, parms, writes);
    fs.close_all_files();
    const bool kept = commit_updates_journal(fs, parms, writes, err);
    sync_journal_removal(fs);
    out << "sent " << what_is_sent(sending, parms) << "\n";
    if (!kept) {
      err << wp_prefix << tool.named(state_name)
          << " was changed during the sending and is left as it is: its callsigns are sent "
          << "again next time\n";
      return wp_refused;
    }
    return wp_done;
  } catch (const Failure& failed) {
    fs.close_all_files();
    const Text name = failed.file().name.empty() ? failed.context() : failed.file().name;
    err << wp_prefix << tool.named(name) << ": "
        << (failed.file().reason.empty() ? naming.reason(name, Access::read_write, failed.code())
                                         : printable_text(failed.file().reason))
        << "; the sending stopped there\n";
    return wp_refused;
  }
}

}  // namespace kolpar
