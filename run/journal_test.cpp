// The journal: read back only when whole and the run's own, completed only onto what it left,
// whatever the host did between a stopped run and the next one.
#include "run/journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/parms.h"
#include "core/failure.h"
#include "platform/memory_files.h"
#include "run/run_fixture_test_support.h"
#include "store/index_record.h"

namespace kolpar {
namespace {

using testing::Bbs;
using testing::crlf_lines;
using testing::default_parms;
using testing::Message;
using testing::operation_number;
using testing::record_bytes;

const Text old_forward = "SP OLD $ < X\r\n/EX\r\n";

// Two requests: 101 finds N0CALL, 102 forwards Q2XYZ; a forward file from earlier runs.
void fill(Bbs& bbs) {
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\LAST.WPS", " 100\r\n");
  bbs.put("WP\\0L.WP", crlf_lines({"C~N0CALL Q~Q0BBS N~Pat"}));
  bbs.put("CONTINUE.OUT", old_forward);
  bbs.index({Message{99, "ALL"}, Message{101}, Message{102}});
  bbs.text(101, crlf_lines({"N0CALL"}));
  bbs.text(102, crlf_lines({"Q2XYZ"}));
}

using Files = std::map<Text, Text>;

Files all_files(const MemoryFiles& memory) {
  Files out;
  for (const Text& name : memory.names()) out[name] = memory.get(name).value();
  return out;
}

void copy_into(Bbs& to, const Files& files) {
  for (const auto& [name, bytes] : files) to.put(name, bytes);
}

// The number of the door's first operation of the kind, in a run of a filled BBS.
std::size_t first_operation(FileOp op, std::size_t nth = 1) {
  Bbs counted;
  fill(counted);
  counted.run();
  const auto& ops = counted.memory.operations();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].op == op && --nth == 0) return i + 1;
  }
  ADD_FAILURE() << "no such operation";
  return 0;
}

// The files of a run stopped right after the operation numbered `n`.
Files stopped_after(std::size_t n, const Text& boot = "boot-1") {
  Bbs bbs;
  fill(bbs);
  bbs.memory.set_boot_identity(boot);
  bbs.memory.stop_at(n + 1);
  EXPECT_THROW(bbs.run(), Stopped);
  return all_files(bbs.memory);
}

// The files of a run stopped once its journal is on the disk, before its first step.
Files stopped_after_commit() {
  Files files = stopped_after(first_operation(FileOp::sync_file_systems));
  EXPECT_EQ(files.count(journal_file_name), 1u);
  return files;
}

std::size_t count_of(const Text& in, const Text& what) {
  std::size_t n = 0;
  for (std::size_t at = in.find(what); at != Text::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

TEST(Journal, IsReadBackOnlyWhenWhole) {
  Journal journal;
  RequestWrites w;
  w.message_number = 1234;
  w.record_number = 2;
  w.reply = Text("\r\nreply\x1a\0", 9);
  w.text_existed = true;
  w.text_size = 8;
  w.text_start = "N0CALL\r\n";
  w.record_before = record_bytes(Message{1234});
  w.reply_record = w.record_before;
  w.forward.bytes = "SP Q0HUB $ < Q1ABC\r\n/EX\r\n";
  w.forward.at = AppendPoint{13, "\x1a"};
  w.log.bytes = "\r\nMsg.#1234\r\n";
  journal.requests = {w, w};
  journal.requests[1].message_number = 1235;
  journal.requests[1].record_before = journal.requests[1].reply_record =
      record_bytes(Message{1235});
  const Text bytes = encode_journal(journal);
  const std::optional<DecodedJournal> back = decode_journal(bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->valid);
  EXPECT_EQ(back->body_size, bytes.size());
  EXPECT_EQ(encode_journal(back->journal), bytes);

  // Every torn journal, and one with a byte changed anywhere, was never committed.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ASSERT_FALSE(decode_journal(bytes.substr(0, n)).has_value()) << n;
    Text changed = bytes;
    changed[n] = static_cast<char>(changed[n] ^ 0x20);
    ASSERT_FALSE(decode_journal(changed).has_value()) << n;
  }
  // Whole, but with values no run journals: read back, and not valid.
  for (const auto& spoil : std::vector<std::function<void(RequestWrites&)>>{
           [](RequestWrites& r) { r.record_number = 0; },
           [](RequestWrites& r) { r.reply = Text(max_journal_text + 1, 'x'); },
           [](RequestWrites& r) { r.record_before = record_bytes(Message{999}); },
           [](RequestWrites& r) { r.forward.at.overwritten = Text(129, 'x'); },
       }) {
    Journal bad = journal;
    spoil(bad.requests[1]);
    const std::optional<DecodedJournal> decoded = decode_journal(encode_journal(bad));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->valid);
  }
}

// A run stopped after any operation, then run again, ends with the files of a run never stopped:
// the journal's steps are completed onto what they left, and never twice.
TEST(Journal, ARunStoppedAnywhereIsCompletedAsIfNeverStopped) {
  Bbs reference;
  fill(reference);
  reference.run();
  const Files expected = all_files(reference.memory);
  const std::size_t operations = reference.memory.operations().size();
  for (std::size_t n = 1; n < operations; ++n) {
    SCOPED_TRACE(n);
    Bbs next;
    copy_into(next, stopped_after(n));
    next.run();
    ASSERT_EQ(all_files(next.memory), expected);
    ASSERT_EQ(next.errors.str(), "");
  }
}

// Stopped once the journal is on the disk; then the host changes something before the next run.
TEST(Journal, WhatTheHostChangedSinceIsNeverWrittenOver) {
  struct Case {
    const char* name;
    std::function<void(Bbs&)> host;
    std::function<void(Bbs&)> check;
    const char* warning;  // "" for none
  };
  const Text host_message = "SP HOST $ < Y\r\n/EX\r\n";
  const Case cases[] = {
      {"a text rewritten: answered afresh from the host's text",
       [](Bbs& b) { b.text(101, crlf_lines({"Q7ZZZ"})); },
       [](Bbs& b) {
         EXPECT_NE(b.get("MSG\\BB101.MSG")->find("Q7ZZZ sent to"), Text::npos);
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 1u);
         EXPECT_EQ(count_of(b.get("CONTINUE.OUT").value(), "Q7ZZZ WP"), 1u);
       },
       "Kolpar: message 101: not completed: its text was rewritten\n"},
      {"a text deleted: the request is answered afresh as one without text",
       [](Bbs& b) { b.memory.remove("MSG\\BB101.MSG"); },
       [](Bbs& b) {
         EXPECT_EQ(b.get("MSG\\BB101.MSG")->find("N0CALL"), Text::npos);
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 1u);
       },
       "Kolpar: message 101: not completed: its text was deleted\n"
       "Kolpar: message 101 from Q1ABC: its text MSG\\BB101.MSG (/bbs/MSG/BB101.MSG) is not "
       "there: answered \"No requests reached this server\"\n"},
      {"a text made a FIFO: no reply goes over it, and the request is left",
       [](Bbs& b) { b.memory.make_fifo("MSG\\BB101.MSG"); },
       [](Bbs& b) {
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 0u);
         EXPECT_EQ(b.record(2)[2], 'B');
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#102 "), 1u);
       },
       "Kolpar: message 101: not completed: its text is a FIFO\n"
       "Kolpar: message 101 from Q1ABC not answered: MSG\\BB101.MSG (/bbs/MSG/BB101.MSG) is a "
       "FIFO\n"},
      {"a text given a second name, under root: neither read nor written",
       [](Bbs& b) {
         b.memory.set_process_is_root(true);
         b.memory.set_facts("MSG\\BB101.MSG", true, 2, 0600);
       },
       [](Bbs& b) {
         EXPECT_EQ(b.get("MSG\\BB101.MSG"), crlf_lines({"N0CALL"}));
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 0u);
         EXPECT_EQ(count_of(b.get("CONTINUE.OUT").value(), "N0CALL"), 0u);
       },
       "Kolpar: message 101: not completed: its text is a file of 2 links under root\n"
       "Kolpar: message 101 from Q1ABC not answered: MSG\\BB101.MSG (/bbs/MSG/BB101.MSG) is a "
       "file of 2 links under root\n"},
      {"a message the host appended to the forward file stays, and ours follows it",
       [&](Bbs& b) { b.put("CONTINUE.OUT", old_forward + host_message); },
       [&](Bbs& b) {
         const Text out = b.get("CONTINUE.OUT").value();
         EXPECT_EQ(out.rfind(old_forward + host_message + "SP Q0HUB", 0), 0u) << out;
         EXPECT_EQ(count_of(out, "Q2XYZ WP"), 1u);
       },
       ""},
      {"a forward file taken in (emptied): ours goes at its start",
       [](Bbs& b) { b.put("CONTINUE.OUT", ""); },
       [](Bbs& b) {
         EXPECT_EQ(b.get("CONTINUE.OUT")->rfind("SP Q0HUB", 0), 0u);
         EXPECT_EQ(count_of(b.get("CONTINUE.OUT").value(), "Q2XYZ WP"), 1u);
       },
       ""},
      {"a forward file taken in (removed): ours makes a new one",
       [](Bbs& b) { b.memory.remove("CONTINUE.OUT"); },
       [](Bbs& b) { EXPECT_EQ(b.get("CONTINUE.OUT")->rfind("SP Q0HUB", 0), 0u); }, ""},
      {"the index packed: the record is found where it stands now, and answered once",
       [](Bbs& b) {
         const Text index = b.get("MSG\\MAIL.IDX").value();
         b.put("MSG\\MAIL.IDX", index.substr(0, 272) + index.substr(544));
       },
       [](Bbs& b) {
         EXPECT_EQ(b.record(2)[2], 'P');
         EXPECT_EQ(b.record(3)[2], 'P');
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 1u);
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#102 "), 1u);
       },
       ""},
      {"a record number far past the index's end, under a sound checksum: only a hint, and the "
       "record is found by its number",
       [](Bbs& b) {
         std::optional<DecodedJournal> decoded = decode_journal(b.get(journal_file_name).value());
         ASSERT_TRUE(decoded.has_value());
         for (RequestWrites& w : decoded->journal.requests) {
           if (w.message_number == 101) w.record_number = std::numeric_limits<std::int32_t>::max();
         }
         b.put(journal_file_name, encode_journal(decoded->journal));
       },
       [](Bbs& b) {
         EXPECT_EQ(b.record(3)[2], 'P');
         EXPECT_NE(b.get("MSG\\BB101.MSG")->find("information you requested"), Text::npos);
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 1u);
       },
       ""},
      {"a message gone from the index: nothing of it is written",
       [](Bbs& b) {
         const Text index = b.get("MSG\\MAIL.IDX").value();
         b.put("MSG\\MAIL.IDX", index.substr(0, 544) + index.substr(816));
       },
       [](Bbs& b) {
         EXPECT_EQ(b.get("MSG\\BB101.MSG"), crlf_lines({"N0CALL"}));
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 0u);
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#102 "), 1u);
       },
       "Kolpar: message 101: not completed: its record is gone from the index\n"},
      {"a record the host changed: nothing of it is written",
       [](Bbs& b) {
         Text index = b.get("MSG\\MAIL.IDX").value();
         index[544 + 9 + 1] = 'X';  // its TO
         b.put("MSG\\MAIL.IDX", index);
       },
       [](Bbs& b) { EXPECT_EQ(b.get("MSG\\BB101.MSG"), crlf_lines({"N0CALL"})); },
       "Kolpar: message 101: not completed: its record was changed\n"},
      {"the message directory moved (and PARMS.BB with it): the texts where they are now",
       [](Bbs& b) {
         for (const int n : {101, 102}) {
           const Text name = "MSG\\BB" + std::to_string(n) + ".MSG";
           b.put("NEWMSG\\BB" + std::to_string(n) + ".MSG", b.get(name).value());
           b.memory.remove(name);
         }
         Text parms = default_parms();
         parms.replace(parms.find("MSG_DIR=MSG\\"), 12, "MSG_DIR=NEWMSG\\");
         b.put("PARMS.BB", parms);
       },
       [](Bbs& b) {
         EXPECT_NE(b.get("NEWMSG\\BB101.MSG")->find("N0CALL"), Text::npos);
         EXPECT_NE(b.get("NEWMSG\\BB101.MSG")->find("information you requested"), Text::npos);
         EXPECT_FALSE(b.memory.exists("MSG\\BB101.MSG"));
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 1u);
       },
       ""},
  };
  const Files committed = stopped_after_commit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs next;
    copy_into(next, committed);
    c.host(next);
    EXPECT_EQ(next.run(), 0);
    EXPECT_EQ(next.errors.str(), c.warning);
    EXPECT_FALSE(next.memory.exists(journal_file_name));
    EXPECT_EQ(trim_right(next.screen.row_text(25)), "") << "no error report";
    c.check(next);
  }
}

// The forward message was appended and marked when the run stopped; the host then took the
// forward file in. Of the same boot the mark holds and the message is not sent again; after a
// power loss (another boot) only the bytes can tell, and they cannot.
TEST(Journal, AMarkedAppendIsNeverRepeated) {
  // The first write of the forward file is the forward message; its mark is the next write.
  std::size_t n = 0;
  {
    Bbs counted;
    fill(counted);
    counted.run();
    const auto& ops = counted.memory.operations();
    const std::size_t append = operation_number(ops, FileOp::write, "CONTINUE.OUT");
    ASSERT_NE(append, 0u);
    n = operation_number(ops, FileOp::write, journal_file_name, append);
  }
  ASSERT_NE(n, 0u);
  const Files stopped = stopped_after(n);
  for (const bool same_boot : {true, false}) {
    SCOPED_TRACE(same_boot ? "same boot" : "after a power loss");
    Bbs next;
    copy_into(next, stopped);
    if (!same_boot) next.memory.set_boot_identity("boot-2");
    next.put("CONTINUE.OUT", "");
    EXPECT_EQ(next.run(), 0);
    EXPECT_EQ(count_of(next.get("CONTINUE.OUT").value(), "Q2XYZ WP"), same_boot ? 0u : 1u);
    EXPECT_EQ(count_of(next.get("WP\\KOLPAR.LOG").value(), "Msg.#102 "), 1u);
  }
}

// Stopped after the forward message was appended but before its mark; the host then took the
// forward file in, and the completing run was stopped while it wrote the message at the file's
// new start. Its mark of the new place makes the next run complete that write instead of
// writing the message a second time behind the torn one.
TEST(Journal, AnAppendMovedToTheNewEndIsCompletedThere) {
  std::size_t append = 0;
  {
    Bbs counted;
    fill(counted);
    counted.run();
    append = operation_number(counted.memory.operations(), FileOp::write, "CONTINUE.OUT");
  }
  ASSERT_NE(append, 0u);
  Bbs second;
  copy_into(second, stopped_after(append));
  second.put("CONTINUE.OUT", "");
  // The completing run's first write of the forward file is the moved message.
  {
    Bbs counted;
    copy_into(counted, all_files(second.memory));
    counted.run();
    const std::size_t moved =
        operation_number(counted.memory.operations(), FileOp::write, "CONTINUE.OUT");
    ASSERT_NE(moved, 0u);
    second.memory.stop_at(moved);
    const Text whole = counted.get("CONTINUE.OUT").value();
    EXPECT_THROW(second.run(), Stopped);
    // What a kill in the middle of that write leaves.
    second.put("CONTINUE.OUT", whole.substr(0, whole.size() / 2));
    Bbs third;
    copy_into(third, all_files(second.memory));
    EXPECT_EQ(third.run(), 0);
    EXPECT_EQ(third.get("CONTINUE.OUT"), whole);
  }
}

// A journal that is not the run's own is never replayed: the run ends through its error report
// naming it, and nothing is written.
TEST(Journal, AJournalNotTheRunsOwnIsRefused) {
  const Files committed = stopped_after_commit();
  const Text journal = committed.at(journal_file_name);
  struct Case {
    const char* name;
    std::function<void(MemoryFiles&)> plant;
    const char* why;
  };
  const Case cases[] = {
      {"another user's", [](MemoryFiles& m) { m.set_facts(journal_file_name, false, 1, 0600); },
       "it is owned by another user"},
      {"two links", [](MemoryFiles& m) { m.set_facts(journal_file_name, true, 2, 0600); },
       "it has more than one link"},
      {"writable by the group",
       [](MemoryFiles& m) { m.set_facts(journal_file_name, true, 1, 0660); },
       "it is writable by group or others"},
      {"a FIFO", [](MemoryFiles& m) { m.make_fifo(journal_file_name); },
       "it is not a regular file"},
      {"larger than any",
       [&](MemoryFiles& m) {
         m.put(journal_file_name, journal + Text(max_journal_file_size(max_journal_requests), 'x'));
       },
       "it is larger than any journal a run makes"},
      {"a record 0 under a sound checksum",
       [&](MemoryFiles& m) {
         std::optional<DecodedJournal> decoded = decode_journal(journal);
         ASSERT_TRUE(decoded.has_value());
         decoded->journal.requests[0].record_number = 0;
         m.put(journal_file_name, encode_journal(decoded->journal));
       },
       "it holds what no run writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs next;
    copy_into(next, committed);
    c.plant(next.memory);
    const Files before = all_files(next.memory);
    next.run();
    EXPECT_EQ(trim_right(next.screen.row_text(25)), "*** Kolpar *** ERROR # > 75 Message # >");
    EXPECT_EQ(next.errors.str(), "Kolpar: error 75: KOLPAR.JNL (/bbs/KOLPAR.JNL): not replayed: " +
                                     Text(c.why) + "; look at it, then remove it\n");
    Files after = all_files(next.memory);
    // The state file keeps its number and the run's log is its own business.
    after.erase("WP\\KOLPAR.LOG");
    Files expected = before;
    expected.erase("WP\\KOLPAR.LOG");
    // The temporaries the stopped run left are removed at the start, before the journal is
    // looked at; nothing else changes.
    std::erase_if(expected, [](const auto& file) { return is_temporary_name(file.first); });
    EXPECT_EQ(after, expected);
  }
}

// A journal that never committed (stopped while it was written) is removed: nothing of it was
// applied, and the run answers its requests.
TEST(Journal, ATornJournalIsRemovedAndItsRequestsAnsweredAfresh) {
  Files committed = stopped_after_commit();
  Text& journal = committed.at(journal_file_name);
  journal.resize(journal.size() / 2);
  Bbs next;
  copy_into(next, committed);
  Bbs reference;
  fill(reference);
  reference.run();
  next.run();
  EXPECT_EQ(all_files(next.memory), all_files(reference.memory));
  EXPECT_EQ(next.errors.str(), "");
}

// A commit says which of its requests it applied: one whose text the host rewrote after its
// answer was computed is passed over, with its warning, and is not counted as answered.
TEST(Journal, ACommitSaysWhichRequestsItApplied) {
  Files committed = stopped_after_commit();
  Bbs next;
  copy_into(next, committed);
  FileSystem fs(next.memory);
  const FoundJournal found = find_journal(fs);
  ASSERT_EQ(found.kind, JournalKind::whole);
  next.memory.remove(journal_file_name);
  next.text(101, crlf_lines({"Q7ZZZ"}));
  const ParmsConfig parms = read_parms(fs);
  fs.close_all_files();
  Text number_text;
  std::ostringstream errors;
  const std::vector<bool> applied =
      commit_journal(fs, parms, found.decoded.journal, number_text, errors);
  ASSERT_EQ(applied.size(), 2u);
  for (std::size_t i = 0; i < applied.size(); ++i) {
    EXPECT_EQ(applied[i], found.decoded.journal.requests[i].message_number == 102) << i;
  }
  EXPECT_EQ(errors.str(), "Kolpar: message 101: not completed: its text was rewritten\n");
  EXPECT_FALSE(next.memory.exists(journal_file_name));
}

}  // namespace
}  // namespace kolpar
