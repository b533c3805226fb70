// The answer text: the entry of every outcome, the 32767-byte limit, and the exact bytes of the
// file that replaces the request's text.
#include "reply/reply_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"
#include "reply/forward.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// The two settings that shape the expected texts below: the BBS name goes into the " sent to "
// line of a callsign not found, and the suffix follows each callsign in the forward body, as in
// "K9XYZ WP".
ParmsConfig forward_parms() {
  ParmsConfig parms;
  parms.fwd_wp_to_bbs = "Q0BBS.#REG.XX";
  parms.fwd_suffix = "WP";
  return parms;
}

// An outcome without its callsign, which Call supplies, so that the tables below stay short.
struct Result {
  OutcomeKind kind;
  WpEntry entry;
};
Result found(WpEntry entry) {
  return {OutcomeKind::found, std::move(entry)};
}
// The entry stays empty because add_reply_entry reads it for a callsign found and for no other
// kind.
Result outcome(OutcomeKind o) {
  return {o, {}};
}

// The values are positional, in the order in which the labels of full_entry_text print them;
// swapping two of them would put a value behind the wrong label.
const WpEntry full_entry{"N0CALL", "Q1BBS", "01-02-1999",   "01-02-2000",
                         "Ann",    "12345", "Far Away Town"};
// Seven labels of 13 bytes and eight line ends of 2 make 107 bytes, whatever the values; the 52
// bytes of values here bring the entry to 159.
const Text full_entry_text =
    "Callsign   - N0CALL\r\n"
    "Home BBS   - Q1BBS\r\n"
    "Last on    - 01-02-1999\r\n"
    "Expires on - 01-02-2000\r\n"
    "Name       - Ann\r\n"
    "Zipcode    - 12345\r\n"
    "Location   - Far Away Town\r\n"
    "\r\n";

// For a callsign found, the reply prints the one inside the entry and not this one, so a found
// case has to give the callsign in both places.
struct Call {
  Text callsign;
  Result result;
};

// Sets the outcomes and nothing else. With no_text left at its default, reply_entries walks the
// outcomes, and an empty list of calls gives an empty text instead of the "No requests" line.
Answer answer_of(const std::vector<Call>& calls) {
  Answer answer;
  for (const Call& call : calls) {
    answer.outcomes.push_back({call.result.kind, call.callsign, call.result.entry});
  }
  return answer;
}

TEST(RecordOutcome, BuildsEntriesAndListsInTheOrderOfTheCallsigns) {
  struct Case {
    const char* name;
    std::vector<Call> calls;
    // Where a run sends the four results: the reply text replaces the request's message text, the
    // two lists go into the log entry, and the body goes into the forward message.
    Text reply_text, found_list, forward_list, forward_body;
  };
  const std::vector<Case> cases = {
      {"found", {{"N0CALL", found(full_entry)}}, full_entry_text, " :N0CALL", "", ""},
      {"found with empty fields keeps every label",
       {{"N0CALL", found({"N0CALL", "", "", "", "", "", ""})}},
       "Callsign   - N0CALL\r\nHome BBS   - \r\nLast on    - \r\nExpires on - \r\n"
       "Name       - \r\nZipcode    - \r\nLocation   - \r\n\r\n",
       " :N0CALL",
       "",
       ""},
      {"home BBS ending in CR keeps it before the line end",
       {{"N0CALL", found({"N0CALL", "Q1BBS\r", "", "", "", "", ""})}},
       "Callsign   - N0CALL\r\nHome BBS   - Q1BBS\r\r\nLast on    - \r\nExpires on - \r\n"
       "Name       - \r\nZipcode    - \r\nLocation   - \r\n\r\n",
       " :N0CALL",
       "",
       ""},
      {"not found",
       {{"K9XYZ", outcome(OutcomeKind::not_found)}},
       "Callsign   - K9XYZ sent to Q0BBS.#REG.XX for processing\r\n\r\n",
       "",
       " :K9XYZ",
       "K9XYZ WP\r\n"},
      {"found then not found",
       {{"N0CALL", found(full_entry)}, {"K9XYZ", outcome(OutcomeKind::not_found)}},
       full_entry_text + "Callsign   - K9XYZ sent to Q0BBS.#REG.XX for processing\r\n\r\n",
       " :N0CALL",
       " :K9XYZ",
       "K9XYZ WP\r\n"},
      {"two not found",
       {{"K9XYZ", outcome(OutcomeKind::not_found)}, {"W2AB", outcome(OutcomeKind::not_found)}},
       "Callsign   - K9XYZ sent to Q0BBS.#REG.XX for processing\r\n\r\n"
       "Callsign   - W2AB sent to Q0BBS.#REG.XX for processing\r\n\r\n",
       "",
       " :K9XYZ :W2AB",
       "K9XYZ WP\r\nW2AB WP\r\n"},
      {"skipped and abandoned callsigns leave no outcome, and nothing", {}, "", "", "", ""},
      // The lists keep the callsign as it came (the log cleans what it writes); the reply and
      // the forward body, which the host forwards and imports line by line, where "/EX" ends a
      // message, get it with CR, LF and 26 made blanks.
      {"callsign carrying line breaks",
       {{"K9\n/EX\x1a", outcome(OutcomeKind::not_found)}},
       "Callsign   - K9 /EX  sent to Q0BBS.#REG.XX for processing\r\n\r\n",
       "",
       " :K9\n/EX\x1a",
       "K9 /EX  WP\r\n"},
      {"found callsign carrying a CR",
       {{"N0\rSP", found({"N0\rSP", "Q1BBS", "", "", "", "", ""})}},
       "Callsign   - N0 SP\r\nHome BBS   - Q1BBS\r\nLast on    - \r\nExpires on - \r\n"
       "Name       - \r\nZipcode    - \r\nLocation   - \r\n\r\n",
       " :N0\rSP",
       "",
       ""},
      {"rejected callsign of the update form carrying a LF and a CR",
       {{"AB\n/EX\r", outcome(OutcomeKind::rejected)}},
       "AB /EX   Was rejected as a bad callsign \r\n",
       "",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = answer_of(c.calls);
    EXPECT_EQ(reply_entries(answer, forward_parms()), c.reply_text);
    EXPECT_EQ(found_list(answer), c.found_list);
    EXPECT_EQ(forward_list(answer), c.forward_list);
    EXPECT_EQ(forward_body(answer, forward_parms()), c.forward_body);
    // The status does not depend on what the lookups gave: it is "OK" even where every callsign
    // was rejected or not found, and where there is no outcome.
    EXPECT_EQ(status_text(answer), "OK");
  }
}

// The entry is added behind the text already there, which must stay as it was. A rejected callsign
// appears in neither list, so the log entry does not quote it.
TEST(RecordRejection, AppendsTheRejectionLine) {
  Text reply_text = "before\r\n";
  const CallsignOutcome rejected{OutcomeKind::rejected, "NOCALL", {}};
  add_reply_entry(reply_text, rejected, forward_parms());
  EXPECT_EQ(reply_text, "before\r\nNOCALL  Was rejected as a bad callsign \r\n");
  const Answer answer = answer_of({{"NOCALL", outcome(OutcomeKind::rejected)}});
  EXPECT_EQ(found_list(answer), "");
  EXPECT_EQ(forward_list(answer), "");
}

// The limit is met where the entry is rendered and, before that, where the callsigns are looked
// up (reply_entry_size), which abandons the request at the entry: the two must agree.
TEST(ReplyTextLimit, AnEntryThatWouldPass32767BytesFailsWith5AndItsMeasureAgrees) {
  const Text not_found_entry = "Callsign   - K9XYZ sent to Q0BBS.#REG.XX for processing\r\n\r\n";
  const Text rejection = "NOCALL  Was rejected as a bad callsign \r\n";
  struct Case {
    const char* name;
    // Taken from a literal text or written as a number, never from reply_entry_size, so the
    // measure and the rendering are each checked against a third value.
    std::size_t entry_size;
    CallsignOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"found", full_entry_text.size(), {OutcomeKind::found, "N0CALL", full_entry}},
      // 107 bytes and its values.
      {"found with the callsign alone",
       113,
       {OutcomeKind::found, "N0CALL", WpEntry{"N0CALL", "", "", "", "", "", ""}}},
      {"not found", not_found_entry.size(), {OutcomeKind::not_found, "K9XYZ", {}}},
      {"rejected", rejection.size(), {OutcomeKind::rejected, "NOCALL", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The BBS name is the one setting that the measure needs, as no other changes an entry's
    // length. A measure too small would let a request pass the lookup and fail in the rendering;
    // one too large would abandon a request that could be answered.
    EXPECT_EQ(reply_entry_size(c.outcome, forward_parms().fwd_wp_to_bbs), c.entry_size);
    // Filler that leaves exactly the entry's room: for the entry of 113 bytes it is 32654 bytes,
    // and the sum of 32767 is still allowed.
    Text fits = Text(32767 - c.entry_size, 'x');
    add_reply_entry(fits, c.outcome, forward_parms());
    EXPECT_EQ(fits.size(), 32767u);

    // One byte more of filler, so the same entry would end at 32768. The entry is built in a text
    // of its own and joined in one append, which is where the limit is met.
    Text too_long = Text(32767 - c.entry_size + 1, 'x');
    EXPECT_EQ(failure_code([&] { add_reply_entry(too_long, c.outcome, forward_parms()); }),
              failure::invalid_argument);
  }
}

// The blank at the end belongs to the signature, as the run driver builds it too, and so stands
// before the line end in the file.
const Text signature = "Kolpar V2.12Ha Wpage server by the club ";
const Text text_name = "MSG\\BB1234.MSG";

// The reply written over a request's text, as a run writes it.
struct ReplyFile {
  MemoryFiles files;
  // Built on `files`, so it has to be declared after it: members are initialized in the order of
  // their declaration.
  FileSystem fs{files};
  Text reply_text;
  std::int16_t invalid_lines = 0;
  ReplyFile() {
    files.put(text_name, "R:old routing line\r\nN0CALL\r\nHELLO\r\n and more of the request");
  }
  void write(const Text& name = text_name) {
    // The bytes are complete before the file system is called. The replacement then writes a
    // temporary and renames it over the name, so the old text stays until the last step.
    fs.replace_file(name, reply_file_text(reply_text, invalid_lines, signature));
  }
  Text written() {
    write();
    // No handle may stay open after the write. A file that is gone shows as "<missing>" in the
    // comparison instead of ending the test with an exception.
    EXPECT_EQ(files.open_count(), 0);
    return files.get(text_name).value_or("<missing>");
  }
};

TEST(WriteReplyText, WritesTheAnswerOverTheRequest) {
  const Text head = "\r\nThe information you requested is \r\n";
  const Text tail = signature + "\r\n\r\n";
  const Text not_found_entry = "Callsign   - K9XYZ sent to Q0BBS.#REG.XX for processing\r\n\r\n";
  struct Case {
    const char* name;
    Text reply_text;
    std::int16_t invalid_lines;
    Text expected;
  };
  // The line end between the reply text and the tail is added by reply_file_text itself, even
  // after an empty text. In the invalid-lines block the count brings one blank before its digits
  // and the sentence has three around it, hence two on each side of "12"; a count of 0 leaves the
  // whole block out. The 32767-byte limit holds for the entries, not for the file, which is longer
  // in the last case.
  const std::vector<Case> cases = {
      {"one found, no invalid lines", full_entry_text, 0, head + full_entry_text + "\r\n" + tail},
      {"one not found", not_found_entry, 0, head + not_found_entry + "\r\n" + tail},
      {"no query line", "", 0, head + "\r\n" + tail},
      {"no requests reached", no_requests_text, 0,
       head + "No requests reached this server\r\n" + tail},
      {"one invalid line", not_found_entry, 1,
       head + not_found_entry + "\r\n\r\nYour request contained  1  invalid lines.\r\n\r\n" + tail},
      {"twelve invalid lines", "", 12,
       head + "\r\n\r\nYour request contained  12  invalid lines.\r\n\r\n" + tail},
      {"a long reply is never cut", Text(32767, 'y'), 0, head + Text(32767, 'y') + "\r\n" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyFile reply;
    reply.reply_text = c.reply_text;
    reply.invalid_lines = c.invalid_lines;
    EXPECT_EQ(reply.written(), c.expected);
  }
}

TEST(WriteReplyText, ReplacesTheRequestTextStillOpenForReading) {
  ReplyFile reply;
  // A reader that still holds the request sees the request or the reply, never half of one.
  const FileHandle reader = reply.fs.open_file(text_name, FileMode::read);
  reply.reply_text = no_requests_text;
  // Setting the reply text has touched no file yet: the first 20 bytes are still the request's
  // first line with its line end.
  EXPECT_EQ(reply.files.get(text_name).value().substr(0, 20), "R:old routing line\r\n");
  reply.write();
  EXPECT_EQ(reply.files.get(text_name),
            "\r\nThe information you requested is \r\nNo requests reached this server\r\n" +
                signature + "\r\n\r\n");
  // Read after the replacement: the name already leads to the reply, while the open handle still
  // reads the request.
  EXPECT_EQ(reply.fs.read_line(reader), "R:old routing line");
  reply.fs.close_file(reader);
}

// The replacement needs no earlier file under the name. The empty reply text leaves just the blank
// line between heading and signature.
TEST(WriteReplyText, CreatesAMissingTextFile) {
  ReplyFile reply;
  reply.write("MSG\\BB99.MSG");
  EXPECT_EQ(reply.files.get("MSG\\BB99.MSG"),
            "\r\nThe information you requested is \r\n\r\n" + signature + "\r\n\r\n");
}

TEST(WriteReplyText, FailuresOfTheTextFileReachTheCallerAndLeaveTheRequest) {
  struct Case {
    const char* name;
    FileOp op;
    // Both the failure injected and the one expected: the code must reach the caller unchanged.
    int code;
  };
  const std::vector<Case> cases = {
      {"disk full", FileOp::write, failure::disk_full},
      {"no handle for the temporary", FileOp::create_new, failure::too_many_files},
      {"refused renaming", FileOp::replace, failure::path_file_access_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyFile reply;
    // Copied before the failure is set, to compare the whole text afterwards.
    const Text request = reply.files.get(text_name).value();
    // Matched by "MSG" and not by the full name, since the creating and writing steps work on the
    // temporary, whose name is another.
    reply.files.fail_on(c.op, "MSG", c.code);
    EXPECT_EQ(failure_code([&] { reply.write(); }), c.code);
    // Whichever step fails, the rename has not taken place, so the request can still be read and
    // answered later.
    EXPECT_EQ(reply.files.get(text_name), request) << "the callsigns are not lost";
  }
}

}  // namespace
}  // namespace kolpar
