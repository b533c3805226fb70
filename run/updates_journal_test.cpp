// The journal of a sending of update messages: read back only when whole and sound beside the
// journal of a run's requests, and completed by the next run onto what it left, whatever the
// host or anyone else did to the forward file and the state file since.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/parms.h"
#include "platform/memory_files.h"
#include "platform/memory_screen.h"
#include "run/driver.h"
#include "run/journal.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

// Twenty bytes, the last of them the end-of-file mark 0x1A: an append has to begin at offset 19,
// on the mark, and not at 20 behind it.
const Text old_forward = "SP OLD $ < X\r\n/EX\r\n\x1a";
const Text old_state = "N0CALL 0123456789ABCDEF\r\n";
const Text new_state = "N0CALL 0123456789ABCDEF\r\nQ1ABC FEDCBA9876543210\r\n";
// The two messages differ only in their dates, so a message lost, doubled or out of order shows in
// the bytes of the forward file.
const Text first_message = "SP WP @ Q0HUB.#NRW < Q0BBS\r\nWP Update\r\nOn 261130 ...\r\n/EX\r\n";
const Text second_message = "SP WP @ Q0HUB.#NRW < Q0BBS\r\nWP Update\r\nOn 261120 ...\r\n/EX\r\n";

// The starting point of every test here; `sending` measures these files, so it has to run after
// this and before anything changes them.
void set_up(MemoryFiles& files) {
  files.put("PARMS.BB", testing::default_parms());
  files.make_directory("WP");
  files.make_directory("MSG");
  files.put("MSG\\MAIL.IDX", testing::record_bytes(testing::Message(1, "SYSOP", "", "Q0BBS", "x")));
  files.put("CONTINUE.OUT", old_forward);
  files.put("WP\\UPDATES.WPS", old_state);
}

ParmsConfig parms_of(MemoryFiles& files) {
  FileSystem fs(files);
  return read_parms(fs);
}

// What a sending journals over the files as set_up leaves them.
UpdatesWrites sending(MemoryFiles& files) {
  // Only builds the writes: the forward file and the state file keep their old bytes, as after a
  // sending that stopped before its first append.
  FileSystem fs(files);
  UpdatesWrites writes;
  // One `end` goes through both placements, so that the second message is placed behind the first
  // and not on the same offset.
  FileEnd end = file_end(fs, "CONTINUE.OUT");
  for (const Text& message : {first_message, second_message}) {
    AppendStep step;
    step.bytes = message;
    place_append_step(step, end);
    writes.forwards.push_back(step);
  }
  writes.state = new_state;
  // Fills in `state_existed` and `state_size` from the state file as it is now (25 bytes after
  // `set_up`), against which a later change can be told.
  note_state_before(fs, read_parms(fs), writes);
  fs.close_all_files();
  return writes;
}

// `requests` stays empty, so the journal holds the update messages alone.
Text journal_bytes(const UpdatesWrites& writes) {
  Journal journal;
  journal.updates = writes;
  return encode_journal(journal);
}

TEST(UpdatesJournal, IsReadBackOnlyWhenWholeAndSound) {
  MemoryFiles files;
  set_up(files);
  const UpdatesWrites writes = sending(files);
  // 20 - 1 = 19.
  EXPECT_EQ(writes.forwards[0].at.offset, static_cast<std::int64_t>(old_forward.size() - 1))
      << "in place of the end-of-file mark";
  EXPECT_TRUE(writes.state_existed);
  EXPECT_EQ(writes.state_size, static_cast<std::int64_t>(old_state.size()));
  const Text bytes = journal_bytes(writes);
  const std::optional<DecodedJournal> back = decode_journal(bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->valid);
  ASSERT_TRUE(back->journal.updates.has_value());
  EXPECT_TRUE(back->journal.requests.empty());
  // The body takes up all the bytes, with nothing left over behind it.
  EXPECT_EQ(back->body_size, bytes.size());
  EXPECT_EQ(encode_journal(back->journal), bytes);
  // Every proper prefix, the empty one included, gives no journal at all; that differs from the
  // cases below, which decode but are marked not valid.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ASSERT_FALSE(decode_journal(bytes.substr(0, n)).has_value()) << n;
  }
  // Whole, but with values no sending journals.
  const std::pair<const char*, std::function<void(UpdatesWrites&)>> spoils[] = {
      {"no message", [](UpdatesWrites& u) { u.forwards.clear(); }},
      {"too many messages",
       [](UpdatesWrites& u) { u.forwards.resize(max_update_messages + 1, u.forwards[0]); }},
      {"an empty message", [](UpdatesWrites& u) { u.forwards[1].bytes.clear(); }},
      {"a message too long",
       [](UpdatesWrites& u) { u.forwards[1].bytes = Text(max_journal_text + 1, 'x'); }},
      {"a state file too long",
       [](UpdatesWrites& u) { u.state = Text(max_journal_body + 1, 'x'); }},
      {"a size of a file not there",
       [](UpdatesWrites& u) {
         // A contradiction: a file that did not exist cannot have had 3 bytes.
         u.state_existed = false;
         u.state_size = 3;
       }},
  };
  for (const auto& [what, spoil] : spoils) {
    // A fresh copy for each case, so that the one spoiled value alone is the reason for the
    // refusal.
    UpdatesWrites bad = writes;
    spoil(bad);
    const std::optional<DecodedJournal> decoded = decode_journal(journal_bytes(bad));
    ASSERT_TRUE(decoded.has_value()) << what;
    EXPECT_FALSE(decoded->valid) << what;
  }
}

// A journal as a sending stopped right after making it leaves; then what someone did, and the
// files the next run's completion leaves.
TEST(UpdatesJournal, ARunCompletesItOntoWhatItLeftAndNothingElse) {
  const Text sent = first_message + second_message;
  // The old text without its mark, then both messages; no new mark is written at the end.
  const Text appended = old_forward.substr(0, old_forward.size() - 1) + sent;
  // `forward` and `state` are the files expected afterwards, where nullopt means that the file
  // must not be there; an empty `warning` means that nothing may be reported.
  struct Row {
    const char* what;
    std::function<void(MemoryFiles&)> meanwhile;
    std::optional<Text> forward;
    std::optional<Text> state;
    const char* warning;
  };
  // The two files are settled independently: a changed or deleted state file is left alone with a
  // warning, yet the messages are still appended. In the row cut short, 29 bytes remain, the 19
  // old ones and "SP WP @ Q0", and completion must finish that message without repeating its
  // start.
  const Row rows[] = {
      {"nothing", [](MemoryFiles&) {}, appended, new_state, ""},
      {"both done already",
       [&](MemoryFiles& f) {
         // Both files already hold their final bytes, so a completion that appended blindly would
         // leave the messages there twice.
         f.put("CONTINUE.OUT", appended);
         f.put("WP\\UPDATES.WPS", new_state);
       },
       appended, new_state, ""},
      {"the first message cut short",
       [&](MemoryFiles& f) { f.put("CONTINUE.OUT", appended.substr(0, old_forward.size() + 9)); },
       appended, new_state, ""},
      {"the forward file taken in by the host", [](MemoryFiles& f) { f.remove("CONTINUE.OUT"); },
       sent, new_state, ""},
      {"the host's own message appended",
       [](MemoryFiles& f) { f.put("CONTINUE.OUT", "SP HOST\r\n/EX\r\n"); },
       "SP HOST\r\n/EX\r\n" + sent, new_state, ""},
      {"the state file rewritten",
       [](MemoryFiles& f) { f.put("WP\\UPDATES.WPS", "K7ABC 0000000000000000\r\n"); }, appended,
       "K7ABC 0000000000000000\r\n",
       "Kolpar: WP\\UPDATES.WPS: not rewritten: it was changed since the update messages were "
       "journaled\n"},
      {"the state file removed", [](MemoryFiles& f) { f.remove("WP\\UPDATES.WPS"); }, appended,
       std::nullopt,
       "Kolpar: WP\\UPDATES.WPS: not rewritten: it was deleted since the update messages were "
       "journaled\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFiles files;
    set_up(files);
    // Journaled before `meanwhile` runs, so that the journal describes the files as they were
    // before the change.
    files.put("KOLPAR.JNL", journal_bytes(sending(files)));
    row.meanwhile(files);
    FileSystem fs(files);
    Text number_text;
    std::ostringstream errors;
    const CompletedJournal completed = complete_journal(fs, parms_of(files), number_text, errors);
    // The journal goes even when the state file was not rewritten; otherwise the next run would
    // take it up again.
    EXPECT_TRUE(completed.removed);
    // Counts the journaled messages, including those that were already in the forward file.
    EXPECT_EQ(completed.update_messages, 2U);
    EXPECT_TRUE(completed.requests.empty());
    EXPECT_EQ(files.get("CONTINUE.OUT"), row.forward);
    EXPECT_EQ(files.get("WP\\UPDATES.WPS"), row.state);
    EXPECT_EQ(errors.str(), row.warning);
    EXPECT_FALSE(files.get("KOLPAR.JNL").has_value());
  }
}

TEST(UpdatesJournal, ADryRunSaysTheNextRunCompletesItAndLeavesIt) {
  MemoryFiles files;
  set_up(files);
  // Kept aside to compare the journal byte for byte after the dry run.
  const Text journal = journal_bytes(sending(files));
  files.put("KOLPAR.JNL", journal);
  MemoryScreen screen(25, 1);
  FixedClock clock(ClockReading{2026, 12, 22, 10, 30, 5, 0});
  std::ostringstream errors;
  std::ostringstream out;
  RunOptions options;
  options.dry_run = true;
  EXPECT_EQ(run_kolpar("", files, screen, clock, errors, options, &out), 0) << errors.str();
  // `rfind` with position 0 matches only at the very start, so the notice must come first, while
  // whatever the dry run prints after it is left open.
  EXPECT_EQ(out.str().rfind(
                "a journal of a sending of 2 update messages is there: the next run completes it "
                "first\n",
                0),
            0U)
      << out.str();
  EXPECT_EQ(files.get("KOLPAR.JNL"), journal);
  EXPECT_EQ(files.get("CONTINUE.OUT"), old_forward);
}

}  // namespace
}  // namespace kolpar
