// The journal: read back only when whole and the run's own, completed only onto what it left,
// whatever the host did between a stopped run and the next one.
#include "run/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/parms.h"
#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/posix_files.h"
#include "platform/test_support.h"
#include "reply/reply_record.h"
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
  // A text as long as its reply, or longer: its start is as long as the reply.
  for (const std::int64_t size : {std::int64_t{9}, std::int64_t{20}}) {
    Journal sound = journal;
    sound.requests[1].text_start = Text(9, 'T');
    sound.requests[1].text_size = size;
    const std::optional<DecodedJournal> decoded = decode_journal(encode_journal(sound));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->valid) << "a text of " << size << " bytes";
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
      {"the index packed to the requests' records: found down to the first record",
       [](Bbs& b) {
         const Text index = b.get("MSG\\MAIL.IDX").value();
         b.put("MSG\\MAIL.IDX", index.substr(544));
       },
       [](Bbs& b) {
         EXPECT_EQ(b.record(1)[2], 'P');
         EXPECT_EQ(b.record(2)[2], 'P');
         EXPECT_EQ(count_of(b.get("WP\\KOLPAR.LOG").value(), "Msg.#101 "), 1u);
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
    bool advised = false;  // `why` says itself what to do
  };
  const Case cases[] = {
      {"another user's", [](MemoryFiles& m) { m.set_facts(journal_file_name, false, 1, 0600); },
       "it is owned by another user"},
      {"root's, found by the BBS's user",
       [](MemoryFiles& m) { m.set_owned_by_root(journal_file_name); },
       "owned by root: run Kolpar once as root to complete it, or remove it", true},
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
    EXPECT_EQ(next.errors.str(),
              "Kolpar: error 75: KOLPAR.JNL (/bbs/KOLPAR.JNL): not replayed: " + Text(c.why) +
                  (c.advised ? "" : "; look at it, then remove it") + "\n");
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

// A door that, the first time the journal is opened, renames another file over it first: as a
// user who may write the directory would swap a forged journal in between the run's look at the
// name and its opening of it.
class SwappingDoor : public testing::ForwardingFiles {
 public:
  // `at_writing`: at the first opening of the journal for writing (a mark's) instead.
  SwappingDoor(MemoryFiles& inner, Text forged, bool at_writing = false)
      : ForwardingFiles(inner),
        inner_(inner),
        forged_(std::move(forged)),
        at_writing_(at_writing) {}
  bool swapped() const { return swapped_; }

  int open(const Text& name, Access access, bool create) override {
    if (!at_writing_ || access != Access::read_only) swap(name);
    return inner_.open(name, access, create);
  }
  std::optional<int> open_unfollowed(const Text& name) override {
    if (!at_writing_) swap(name);
    return inner_.open_unfollowed(name);
  }

 private:
  void swap(const Text& name) {
    if (swapped_ || name != journal_file_name) return;
    swapped_ = true;
    inner_.replace(forged_, journal_file_name, false);
  }
  MemoryFiles& inner_;
  Text forged_;
  bool at_writing_ = false;
  bool swapped_ = false;
};

// The journal swapped for a forged one (another user's, whole) as the run opens it: what is
// judged is what is read, so the forged journal is refused for its owner and never replayed.
TEST(Journal, AJournalSwappedAsItIsOpenedIsJudgedAsWhatIsRead) {
  const Text forged = stopped_after_commit().at(journal_file_name);
  MemoryFiles memory;
  memory.put(journal_file_name, "a reply text of the run's own\r\n");
  memory.put("FORGED.JNL", forged);
  memory.set_facts("FORGED.JNL", false, 1, 0600);
  SwappingDoor door(memory, "FORGED.JNL");
  FileSystem fs(door);
  const FoundJournal found = find_journal(fs);
  EXPECT_TRUE(door.swapped());
  EXPECT_EQ(found.kind, JournalKind::refused);
  EXPECT_EQ(found.why, "it is owned by another user");
  EXPECT_EQ(memory.open_count(), 0);
  // Only its owner refuses it: the same bytes of the run's own would be replayed.
  memory.set_facts(journal_file_name, true, 1, 0600);
  EXPECT_EQ(find_journal(fs).kind, JournalKind::whole);
}

// Another file (root's own, say) moved under the journal's name while the run completes the
// journal: a step's mark goes only into the journal that was judged, never into the file now
// standing there, and the run ends with 75 rather than write through the name.
TEST(Journal, AMarkGoesOnlyIntoTheJournalThatWasJudged) {
  const Files committed = stopped_after_commit();
  Bbs next;
  copy_into(next, committed);
  next.memory.put("VICTIM.TXT", "root's own\r\n");
  SwappingDoor door(next.memory, "VICTIM.TXT", true);
  FileSystem fs(door);
  const ParmsConfig parms = read_parms(fs);
  fs.close_all_files();
  Text number_text;
  std::ostringstream errors;
  int failed = 0;
  try {
    complete_journal(fs, parms, number_text, errors);
  } catch (const Failure& f) {
    failed = f.code();
  }
  EXPECT_TRUE(door.swapped());
  EXPECT_EQ(failed, failure::path_file_access_error);
  EXPECT_EQ(next.memory.get(journal_file_name), "root's own\r\n");
}

// The same on the disk, as a member of the BBS's group can do it in a group-writable directory:
// a root-owned file of one link (no journal: it does not decode) and a forged journal of
// another user's swapped under the journal's name over and over by renameat2's exchange while a
// root run looks for its journal. Whichever it opens, it judges that opening: never the forged
// journal as whole.
TEST(Journal, AJournalExchangedOnTheDiskInALoopIsNeverReplayed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the forged journal away";
  const Text forged = stopped_after_commit().at(journal_file_name);
  testing::ScratchDir scratch;
  ASSERT_EQ(::chmod(".", 02775), 0);
  testing::write_file(journal_file_name, "a reply text of root's\r\n");
  ASSERT_EQ(::chmod(journal_file_name, 0600), 0);
  testing::write_file("FORGED", forged);
  ASSERT_EQ(::chown("FORGED", 65534, 65534), 0);
  ASSERT_EQ(::chmod("FORGED", 0600), 0);

  std::atomic<bool> done{false};
  std::atomic<long> exchanges{0};
  std::thread swapper([&] {
    while (!done) {
      if (::renameat2(AT_FDCWD, journal_file_name, AT_FDCWD, "FORGED", RENAME_EXCHANGE) == 0) {
        ++exchanges;
      }
    }
  });
  PosixFiles files;
  FileSystem fs(files);
  std::map<JournalKind, int> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    const FoundJournal found = find_journal(fs);
    ++seen[found.kind];
    if (found.kind == JournalKind::whole) break;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(seen[JournalKind::whole], 0) << "the forged journal would have been replayed";
  EXPECT_GT(exchanges.load(), 0);
  EXPECT_GT(seen[JournalKind::refused], 0) << "the forged journal was looked at";
  EXPECT_GT(seen[JournalKind::torn], 0) << "root's file was looked at";
}

// A file the host rewrites while the run looks at it: at the given opening of its name (from 1),
// before it is opened.
class ChangingFiles : public MemoryFiles {
 public:
  ChangingFiles(Text name, int at, Text bytes)
      : name_(std::move(name)), at_(at), bytes_(std::move(bytes)) {}
  int open(const Text& name, Access access, bool create) override {
    if (name == name_ && ++opens_ == at_) put(name_, bytes_);
    return MemoryFiles::open(name, access, create);
  }

 private:
  Text name_;
  int at_;
  Text bytes_;
  int opens_ = 0;
};

// The end of a file that the host grows or cuts between the run's two looks at it is taken from
// the second look within the window read; a text that changes while its hash is taken is not
// measured at all.
TEST(Journal, AFileThatChangesWhileItIsMeasuredIsTakenAsItWasSeen) {
  Text long_file;
  for (int i = 0; i < 300; ++i) long_file += static_cast<char>('a' + i % 26);
  const struct {
    const char* name;
    Text then;  // at the second look; empty: unchanged
    std::int64_t size;
    Text last;
  } cases[] = {
      {"longer than the window, unchanged", "", 300, long_file.substr(44)},
      {"grown", long_file + Text(100, '+'), 300, long_file.substr(44)},
      {"cut inside the window", long_file.substr(0, 200), 200, long_file.substr(44, 156)},
  };
  for (const auto& c : cases) {
    ChangingFiles files("CONTINUE.OUT", c.then.empty() ? 0 : 2, c.then);
    files.put("CONTINUE.OUT", long_file);
    FileSystem fs(files);
    const FileEnd end = file_end(fs, "CONTINUE.OUT");
    EXPECT_EQ(end.size, c.size) << c.name;
    EXPECT_EQ(end.last, c.last) << c.name;
  }

  const Text text(100, 't');
  ChangingFiles files("MSG\\BB101.MSG", 2, text + "host");
  files.put("MSG\\BB101.MSG", text);
  FileSystem fs(files);
  RequestWrites w;
  w.reply = "reply";
  try {
    note_text_before(fs, "MSG\\BB101.MSG", w);
    ADD_FAILURE() << "measured";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code(), failure::path_file_access_error);
    EXPECT_EQ(f.file().reason, "it changed while it was measured");
  }
}

// What a write of the run's own leaves when it is cut short, by a kill (a byte prefix) or by a
// power loss (each 512-byte sector of the range old or new, zeros where the file grew before its
// bytes came), is due; a state that no such write leaves is the host's.
TEST(Journal, AnAppendCutShortIsDueAndAnyOtherStateIsTheHosts) {
  // From 500 on, over an end-of-file mark: its pieces are 500-511, 512-1023 and 1024-1199.
  const std::int64_t offset = 500;
  const Text was = "\x1a";
  Text now;
  for (int i = 0; i < 700; ++i) now += static_cast<char>('A' + i % 26);
  const auto zeros = [](std::size_t n) { return Text(n, '\0'); };
  const struct {
    const char* name;
    Text present;
    Judged judged;
  } cases[] = {
      {"as it was", was, Judged::due},
      {"written whole", now, Judged::done},
      {"written whole, and the host's bytes after it", now + "SP HOST\r\n", Judged::done},
      {"stopped after 300 bytes", now.substr(0, 300), Judged::due},
      {"grown, nothing of it there", was + zeros(699), Judged::due},
      {"grown, the first piece there", now.substr(0, 12) + zeros(688), Judged::due},
      {"grown, the middle piece there", was + zeros(11) + now.substr(12, 512) + zeros(176),
       Judged::due},
      {"grown, the last piece there", was + zeros(523) + now.substr(524), Judged::due},
      {"grown, the last piece missing", now.substr(0, 524) + zeros(176), Judged::due},
      {"grown, the middle piece missing", now.substr(0, 12) + zeros(512) + now.substr(524),
       Judged::due},
      {"the host's bytes of the same length", Text(700, 'x'), Judged::changed},
      {"zeros from inside a piece", now.substr(0, 600) + zeros(100), Judged::changed},
      {"zeros over the end-of-file mark too", zeros(700), Judged::changed},
      {"grown, nothing of it there, and a later append after it", was + zeros(699) + "SP NEXT\r\n",
       Judged::due},
      {"the host's bytes of the same length, and more after them", Text(710, 'x'), Judged::changed},
      {"a piece of zeros, not grown", zeros(1), Judged::changed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_append_bytes(c.present, offset, now, was), c.judged) << c.name;
  }
}

// A text written in place: over an old text longer than the reply, or shorter.
TEST(Journal, ATextWrittenInPlaceCutShortIsDueAndAnyOtherStateIsTheHosts) {
  Text reply;
  for (int i = 0; i < 1100; ++i) reply += static_cast<char>('a' + i % 26);
  const Text longer(1500, 'L');
  const Text shorter(700, 'S');
  const auto zeros = [](std::size_t n) { return Text(n, '\0'); };
  const struct {
    const char* name;
    Text present;  // of the range the reply covers
    Text was;      // what the old text held of it
    bool left;
  } cases[] = {
      {"over a longer text: the middle piece new",
       longer.substr(0, 512) + reply.substr(512, 512) + longer.substr(1024, 76),
       longer.substr(0, 1100), true},
      {"over a longer text: the first piece new", reply.substr(0, 512) + longer.substr(512, 588),
       longer.substr(0, 1100), true},
      {"over a longer text: the host's", Text(1100, 'h'), longer.substr(0, 1100), false},
      {"over a shorter text, grown: the last piece zeros", reply.substr(0, 1024) + zeros(76),
       shorter, true},
      {"over a shorter text, grown: the old part of its piece old, the rest zeros",
       reply.substr(0, 512) + shorter.substr(512) + zeros(400), shorter, true},
      {"over a shorter text, not grown: the first piece new",
       reply.substr(0, 512) + shorter.substr(512), shorter, true},
      {"over a shorter text: grown to no size of its own", reply.substr(0, 900), shorter, false},
      {"over a shorter text, grown: zeros over the old part", zeros(1100), shorter, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(left_by_power_loss(c.present, 0, reply, c.was), c.left) << c.name;
  }
}

// A record in its three passes: each sector's part of it holds each pass's bytes as before or as
// after that pass. The records below lie across a sector's end, 208 and 48 bytes into them.
TEST(Journal, ARecordCutShortIsDueAndAnyOtherStateIsTheHosts) {
  IndexRecord request =
      decode_index_record(testing::record_bytes(Message{102, "WP", "", "Q1ABC", Text(120, 'b')}));
  IndexRecord reply = request;
  reply.type = 'P';
  store_counted(reply.to_call, "Q1ABC");
  store_counted(reply.to_bbs, "Q0OTHR");
  store_counted(reply.to_hier, "#NRW.DEU.EU.EARTH.SOL.MILKYWAY");
  store_counted(reply.from_call, "Q0BBS");
  store_counted(reply.subject, Text(120, 'r'));
  store_counted(reply.bid, "Q0BBS123");
  reply.size = 4321;
  const Text before = encode_index_record(request);
  const Text after = encode_index_record(reply);
  // The record after `passes` passes.
  const auto passed = [&](int passes) {
    IndexRecord record = request;
    for (int pass = 1; pass <= passes; ++pass) apply_reply_pass(record, reply, pass);
    return encode_index_record(record);
  };
  const auto joined = [](const Text& first, const Text& rest, std::size_t at) {
    return first.substr(0, at) + rest.substr(at);
  };
  for (const std::size_t boundary : {std::size_t{208}, std::size_t{48}}) {
    const std::int64_t offset = 1024 - static_cast<std::int64_t>(boundary);
    Text host = after;
    host[10] = 'X';  // a TO of the host's
    const struct {
      const char* name;
      Text found;
      Judged judged;
    } cases[] = {
        {"before the passes", before, Judged::due},
        {"after the first", passed(1), Judged::due},
        {"after the second", passed(2), Judged::due},
        {"after the third", after, Judged::done},
        {"its first sector new, the second old", joined(after, before, boundary), Judged::due},
        {"its first sector old, the second new", joined(before, after, boundary), Judged::due},
        {"one sector after the first pass, the other after the second",
         joined(passed(1), passed(2), boundary), Judged::due},
        {"a TO of the host's", host, Judged::changed},
        {"new up to a byte inside a sector", joined(after, before, boundary - 8), Judged::changed},
        {"a pass's fields mixed inside a sector", joined(after, before, boundary + 8),
         Judged::changed},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(judge_record_bytes(c.found, offset, before, after), c.judged)
          << c.name << ", " << boundary << " bytes in";
    }
    // The same record where no sector ends inside it is judged whole.
    EXPECT_EQ(judge_record_bytes(joined(after, before, boundary), 0, before, after),
              Judged::changed)
        << boundary;
  }
}

// The journal's removal is brought to the disk once, after the run's last one: a power loss
// after the run then cannot bring the journal back.
TEST(Journal, TheLastRemovalOfAJournalIsBroughtToTheDisk) {
  const Files committed = stopped_after_commit();
  const struct {
    const char* name;
    std::function<void(Bbs&)> fill;
    bool removed;
  } cases[] = {
      {"a run that answers", [](Bbs& b) { fill(b); }, true},
      {"a run that completes a journal and answers nothing",
       [&](Bbs& b) { copy_into(b, committed); }, true},
      {"a run with a journal and nothing else to answer",
       [&](Bbs& b) {
         copy_into(b, committed);
         b.put("WP\\LAST.WPS", " 102\r\n");
       },
       true},
      {"a run of two journals",
       [](Bbs& b) {
         fill(b);
         std::vector<Message> messages{Message{99, "ALL"}};
         for (int n = 101; n <= 101 + static_cast<int>(max_journal_requests); ++n) {
           messages.emplace_back(n);
           b.text(n, crlf_lines({"N0CALL"}));
         }
         b.index(messages);
       },
       true},
      {"a run with nothing to answer",
       [](Bbs& b) {
         fill(b);
         b.put("WP\\LAST.WPS", " 102\r\n");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    c.fill(bbs);
    EXPECT_EQ(bbs.run(), 0);
    EXPECT_EQ(bbs.errors.str(), "");
    const auto& ops = bbs.memory.operations();
    std::size_t last_removal = 0;
    std::vector<std::size_t> flushes;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].op == FileOp::remove && ops[i].name == journal_file_name) last_removal = i + 1;
      if (ops[i].op == FileOp::sync_directory && ops[i].name.empty()) flushes.push_back(i + 1);
    }
    EXPECT_EQ(last_removal != 0, c.removed);
    ASSERT_EQ(flushes.size(), c.removed ? 1u : 0u);
    if (c.removed) {
      EXPECT_GT(flushes.front(), last_removal);
    }
  }
}

}  // namespace
}  // namespace kolpar
