// The journal of one request: read back only when whole, and applied in steps that leave the
// files as one application would, however often they are repeated.
#include "run/journal.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"
#include "reply/reply_record.h"
#include "run/run_fixture_test_support.h"
#include "store/index_record.h"

namespace kolpar {
namespace {

using testing::failure_code;
using testing::Message;
using testing::record_bytes;

const Text journal = "WP\\KOLPAR.JNL";

// Message 1234 in record 2 of a two-record index, and what answering it writes. Its fields
// hold CR LF, the byte 26 and NUL bytes, as journaled bytes may.
struct Journaled {
  MemoryFiles files;
  FileSystem fs{files};
  RequestWrites writes;
  Text first = record_bytes(Message{1, "SYSOP"});
  Text request = record_bytes(Message{1234});

  Journaled() {
    files.make_directory("WP");
    files.put("MSG\\MAIL.IDX", first + request);
    files.put("MSG\\BB1234.MSG", "N0CALL\r\n");
    files.put("CONTINUE.OUT", "SP OLD\r\n/EX\r\n\x1a");
    writes.number_text = "1234";
    writes.message_number = 1234;
    writes.record_number = 2;
    writes.index_name = "MSG\\MAIL.IDX";
    writes.text_name = "MSG\\BB1234.MSG";
    writes.reply = Text("\r\nreply\x1a\0", 9);
    writes.forward_name = "CONTINUE.OUT";
    writes.forward_at = fs.append_point("CONTINUE.OUT");
    writes.forward = "SP Q0HUB $ < Q1ABC\r\n/EX\r\n";
    IndexRecord reply = decode_index_record(request);
    store_counted(reply.to_call, "Q1ABC");
    store_counted(reply.subject, "Wpage reply ");
    reply.size = 9;
    reply.type = 'P';
    writes.reply_record = encode_index_record(reply);
    writes.log_name = "WP\\KOLPAR.LOG";
    writes.log_at = fs.append_point("WP\\KOLPAR.LOG");
    writes.log_entry = "\r\nMsg.#1234 entry\r\n\r\n";
  }
  void expect_applied() {
    EXPECT_EQ(files.get("MSG\\BB1234.MSG"), writes.reply);
    EXPECT_EQ(files.get("CONTINUE.OUT"), "SP OLD\r\n/EX\r\n" + writes.forward);
    EXPECT_EQ(files.get("MSG\\MAIL.IDX"), first + writes.reply_record);
    EXPECT_EQ(files.get("WP\\KOLPAR.LOG"), writes.log_entry);
    EXPECT_EQ(files.open_count(), 0);
  }
};

TEST(Journal, IsReadBackOnlyWhenWhole) {
  Journaled j;
  const Text bytes = encode_journal(j.writes);
  const std::optional<RequestWrites> back = decode_journal(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(encode_journal(*back), bytes);
  EXPECT_EQ(back->reply, j.writes.reply);
  EXPECT_EQ(back->forward_at.offset, 13);
  EXPECT_EQ(back->forward_at.overwritten, "\x1a");

  // Every torn journal, and one with a byte changed anywhere, was never committed.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ASSERT_FALSE(decode_journal(bytes.substr(0, n)).has_value()) << n;
    Text changed = bytes;
    changed[n] = static_cast<char>(changed[n] ^ 0x20);
    ASSERT_FALSE(decode_journal(changed).has_value()) << n;
  }
}

TEST(Journal, StepsRepeatedAfterAnyStopLeaveOneApplication) {
  // Stopped after each operation of the application, then completed by the next run.
  Journaled counted;
  const Text bytes = encode_journal(counted.writes);
  counted.files.put(journal, bytes);
  const std::size_t before = counted.files.operations().size();
  apply_request(counted.fs, counted.writes);
  const std::size_t steps = counted.files.operations().size() - before;
  counted.expect_applied();

  for (std::size_t stop = 1; stop <= steps; ++stop) {
    SCOPED_TRACE(stop);
    Journaled j;
    j.files.put(journal, bytes);
    j.files.stop_at(j.files.operations().size() + stop);
    EXPECT_THROW(apply_request(j.fs, j.writes), Stopped);

    MemoryFiles& stopped = j.files;
    MemoryFiles next;
    for (const Text& name : stopped.names()) next.put(name, stopped.get(name).value());
    FileSystem fs(next);
    Text number;
    // As a run starts: what the stopped replacement left goes first.
    fs.remove_leftover_temporaries("MSG\\");
    complete_journal(fs, journal, number);
    EXPECT_EQ(number, "1234");
    EXPECT_EQ(next.get("MSG\\BB1234.MSG"), j.writes.reply);
    EXPECT_EQ(next.get("CONTINUE.OUT"), "SP OLD\r\n/EX\r\n" + j.writes.forward);
    EXPECT_EQ(next.get("MSG\\MAIL.IDX"), j.first + j.writes.reply_record);
    EXPECT_EQ(next.get("WP\\KOLPAR.LOG"), j.writes.log_entry);
    EXPECT_FALSE(next.exists(journal));
    for (const Text& name : next.names()) EXPECT_FALSE(is_temporary_name(name)) << name;
  }
}

TEST(Journal, ATornJournalIsRemovedAndNothingIsWritten) {
  Journaled j;
  const Text bytes = encode_journal(j.writes);
  j.files.put(journal, bytes.substr(0, bytes.size() - 1));
  Text number = "5";
  complete_journal(j.fs, journal, number);
  EXPECT_FALSE(j.files.exists(journal));
  EXPECT_EQ(number, "5");
  EXPECT_EQ(j.files.get("MSG\\BB1234.MSG"), "N0CALL\r\n");
  EXPECT_EQ(j.files.get("MSG\\MAIL.IDX"), j.first + j.request);
  EXPECT_FALSE(j.files.exists("WP\\KOLPAR.LOG"));

  // No journal: nothing happens.
  complete_journal(j.fs, journal, number);
  EXPECT_EQ(j.files.get("MSG\\MAIL.IDX"), j.first + j.request);
}

TEST(Journal, ARecordThatHoldsAnotherMessageNowIsLeftAlone) {
  Journaled j;
  const Text other = record_bytes(Message{777});
  j.files.put("MSG\\MAIL.IDX", j.first + other);
  apply_request(j.fs, j.writes);
  EXPECT_EQ(j.files.get("MSG\\MAIL.IDX"), j.first + other);
  EXPECT_EQ(j.files.get("MSG\\BB1234.MSG"), j.writes.reply);
}

TEST(Journal, CommitJournalsBeforeTheFirstChangeAndRemovesItAfter) {
  Journaled j;
  j.files.fail_on(FileOp::replace, "BB1234", failure::disk_full);
  EXPECT_EQ(failure_code([&] { commit_request(j.fs, journal, j.writes); }), failure::disk_full);
  EXPECT_EQ(j.files.get(journal), encode_journal(j.writes));

  Journaled clean;
  commit_request(clean.fs, journal, clean.writes);
  clean.expect_applied();
  EXPECT_FALSE(clean.files.exists(journal));
}

}  // namespace
}  // namespace kolpar
