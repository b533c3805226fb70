// Whole runs over a BBS directory: the typical request byte for byte, every kind of request in
// one index, the stop rule across runs, the screen, and the ends of the error policy.
#include "run/driver.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/failure.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/clocks.h"
#include "platform/memory_files.h"
#include "platform/memory_screen.h"
#include "run/journal.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::Bbs;
using testing::crlf_lines;
using testing::default_parms;
using testing::Message;

const std::string signature = "Kolpar V2.12Ha Wpage server for Linux ";

std::string row(const Bbs& bbs, int r) {
  return trim_right(bbs.screen.row_text(r));
}

std::string status_row(const std::string& count) {
  return "SRV>:Kolpar ran at (10:30:05) " + count + " Queries processed";
}

// The request traced from its index record to its log entry.
TEST(Run, AnswersTheTypicalRequestByteForByte) {
  Bbs bbs(Bbs::Disk::scratch);
  bbs.put("PARMS.BB", default_parms());
  bbs.index({Message{1234}});
  bbs.text(1234, crlf_lines({"R:261201/0930z @:Q0OTHR.#NRW.DEU.EU #:1234 $:7731_Q0OTHR",
                             "R:261201/0928z @:Q1ABC.#NRW.DEU.EU #:88", "N0CALL", "HELLO"}));
  const std::string before = bbs.record(2);

  EXPECT_EQ(bbs.run(), 0);

  EXPECT_EQ(bbs.get("MSG\\BB1234.MSG"),
            "\r\nThe information you requested is \r\n"
            "Callsign   - N0CALL sent to Q0HUB.#NRW for processing\r\n\r\n"
            "\r\n"
            "\r\nYour request contained  1  invalid lines.\r\n\r\n" +
                signature + "\r\n\r\n");
  EXPECT_EQ(bbs.get("CONTINUE.OUT"),
            "SP Q0HUB.#NRW $ < Q1ABC\r\nQuery\r\nR:261201/0928z @:Q1ABC.#NRW.DEU.EU \r\n\r\n"
            "N0CALL WP\r\n\r\n/EX\r\n");

  // The reply record, built from the request's bytes by the layout alone.
  std::string expected = before;
  expected[2] = 'P';
  expected[3] = expected[4] = '\0';
  const std::size_t size = bbs.get("MSG\\BB1234.MSG")->size();
  put_int32_le(expected, 5, static_cast<std::int32_t>(size));
  expected.replace(9, 7, before.substr(60, 7));
  expected.replace(16, 11, before.substr(67, 11));
  expected.replace(27, 33, before.substr(78, 33));
  expected.replace(60, 7, std::string("\x05Q0BBS ", 7));
  expected.replace(67, 11, std::string("\x05Q0BBS     ", 11));
  expected.replace(78, 33, "\x0B#NRW.DEU.EU" + std::string(21, ' '));
  expected.replace(122, 13,
                   "\x0A"
                   "1234_Q0BBS  ");
  expected.replace(143, 129, "\x0CWpage reply " + std::string(116, ' '));
  EXPECT_EQ(bbs.record(2), expected);

  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 1234\r\n");
  EXPECT_EQ(bbs.get("WP\\KOLPAR.LOG"),
            "SP Q0BBS < Q0BBS\r\nKOLPAR log >12-22-2026 10:30:05\r\n\r\n"
            "\r\nMsg.#1234 12-22-2026 10:30:05 < Q1ABC #NRW.DEU.EU@Q0OTHR Query ** OK **\r\n"
            "Forwarded - :N0CALL\r\n\r\n");
  EXPECT_EQ(bbs.get("WP\\0L.WP"), std::nullopt) << "a missing WP file leaves no file behind";
  EXPECT_EQ(row(bbs, 24), status_row(" 1"));
  EXPECT_EQ(bbs.screen.cursor_row(), 25);
  EXPECT_EQ(bbs.screen.cursor_column(), 1);
  EXPECT_EQ(bbs.errors.str(), "");
}

// Requests of every kind in one index, then a second run over the result.
TEST(Run, AnswersEveryKindOfRequestAndASecondRunAnswersNothing) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\0L.WP", crlf_lines({"C~N0CALL Q~Q0BBS N~Pat L~Sample town"}));
  bbs.put("WP\\0F.WP", crlf_lines({"C~Q3DEF Q~Q0HUB N~Kim"}));
  bbs.index({
      Message{100, "WP", "", "Q1ABC", "", 0},        // found and not found, invalid line
      Message{101, "WP", "", "Q2ABC", "I Q3DEF"},    // update form, found
      Message{102, "WP", "", "Q2ABC", "I Q9NONE"},   // update form, not found
      Message{103, "WP", "", "Q2ABC", "I QRZ"},      // update form, rejected
      Message{104, "WPAGE", "", "Q4ABC", "Q"},       // no text at all
      Message{105, "WP", "", "Q5ABC", "Q"},          // abandoned by N0CALL/P
      Message{106, "REQWP", "Q0BBS", "Q6ABC", "q"},  // skipped callsign only
      Message{107, "WP", "Q0HUB", "Q7ABC", "Q"},     // addressed to another BBS
      Message{108, "WP", "", "Q8ABC", "Q", 40},      // passed over by its status byte
      Message{109, "ALL", "", "Q9ABC", "Q"},         // not addressed to WP
  });
  bbs.text(100, crlf_lines({"N0CALL", "Q2XYZ", "HELLO THERE"}));
  bbs.text(101, crlf_lines({"N0CALL"}));
  bbs.text(105, crlf_lines({"N0CALL", "N0CALL/P"}));
  bbs.text(106, crlf_lines({"Q1AB."}));
  for (int n : {107, 108, 109}) bbs.text(n, crlf_lines({"N0CALL"}));

  EXPECT_EQ(bbs.run(), 0);

  const auto reply = [&](int n) { return bbs.get("MSG\\BB" + std::to_string(n) + ".MSG"); };
  const std::string found_n0call =
      "Callsign   - N0CALL\r\nHome BBS   - Q0BBS\r\nLast on    - \r\nExpires on - \r\n"
      "Name       - Pat\r\nZipcode    - \r\nLocation   - Sample town\r\n\r\n";
  const std::string head = "\r\nThe information you requested is \r\n";
  const std::string tail = signature + "\r\n\r\n";
  EXPECT_EQ(reply(100), head + found_n0call +
                            "Callsign   - Q2XYZ sent to Q0HUB.#NRW for processing\r\n\r\n\r\n"
                            "\r\nYour request contained  1  invalid lines.\r\n\r\n" +
                            tail);
  EXPECT_NE(reply(101)->find("Callsign   - Q3DEF\r\nHome BBS   - Q0HUB\r\n"), std::string::npos);
  EXPECT_EQ(reply(102),
            head + "Callsign   - Q9NONE sent to Q0HUB.#NRW for processing\r\n\r\n\r\n" + tail);
  EXPECT_EQ(reply(103), head + "QRZ  Was rejected as a bad callsign \r\n\r\n" + tail);
  EXPECT_EQ(reply(104), head + "No requests reached this server\r\n" + tail);
  EXPECT_EQ(reply(105), crlf_lines({"N0CALL", "N0CALL/P"})) << "abandoned: text untouched";
  EXPECT_EQ(reply(106), head + "\r\n" + tail) << "a skipped callsign leaves no entry";
  EXPECT_EQ(reply(107), crlf_lines({"N0CALL"}));

  // Readdressed records are replies; the others are as they were.
  for (int n : {100, 101, 102, 103, 104, 106}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(bbs.record(n - 98)[2], 'P');
  }
  EXPECT_EQ(bbs.record(104 - 98).substr(143, 11), "\x0ANone found");
  for (int n : {105, 107, 108, 109}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(bbs.record(n - 98)[2], 'B');
  }

  EXPECT_EQ(bbs.get("CONTINUE.OUT"),
            "SP Q0HUB.#NRW $ < Q2ABC\r\nI Q9NONE\r\n\r\nI Q9NONE\r\n/EX\r\n"
            "SP Q0HUB.#NRW $ < Q1ABC\r\nQuery\r\n\r\nQ2XYZ WP\r\n\r\n/EX\r\n");
  const std::string log = bbs.get("WP\\KOLPAR.LOG").value();
  for (const char* entry :
       {"Msg.#106 ", "Msg.#104 ", "Msg.#103 ", "Msg.#102 ", "Msg.#101 ", "Msg.#100 "}) {
    EXPECT_NE(log.find(entry), std::string::npos) << entry;
  }
  EXPECT_EQ(log.find("Msg.#105 "), std::string::npos);
  EXPECT_NE(log.find("Found     - :N0CALL\r\nForwarded - :Q2XYZ\r\n"), std::string::npos);
  // Callsigns counted: 100 two, 101, 102 one each, 105 two (the abandoning one too), 106 one.
  EXPECT_EQ(row(bbs, 24), status_row(" 7"));
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 109\r\n") << "the newest candidate; 108 is passed over";

  const std::string forward = bbs.get("CONTINUE.OUT").value();
  const std::string index = bbs.get("MSG\\MAIL.IDX").value();
  EXPECT_EQ(bbs.run(), 0);
  EXPECT_EQ(bbs.get("CONTINUE.OUT"), forward);
  EXPECT_EQ(bbs.get("MSG\\MAIL.IDX"), index);
  EXPECT_EQ(bbs.get("WP\\KOLPAR.LOG"), log);
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 109\r\n");
  EXPECT_EQ(row(bbs, 24), status_row(" 0"));
}

// "/EX1" not found would become the forward line "/EX1 WP", which ends the host's message early:
// a callsign that begins with "/" is counted and skipped, and leaves no trace.
TEST(Run, ACallsignThatBeginsWithASlashIsSkipped) {
  const std::string head = "\r\nThe information you requested is \r\n";
  const std::string tail = signature + "\r\n\r\n";
  struct Case {
    const char* label;
    std::string subject;
    std::string text;
    std::string reply;
    std::optional<std::string> forward;
    std::string count;
  };
  const Case cases[] = {
      {"query lines", "", crlf_lines({"/EX1", "/ex2 de q1abc", "N0CALL"}),
       head + "Callsign   - N0CALL sent to Q0HUB.#NRW for processing\r\n\r\n\r\n" + tail,
       "SP Q0HUB.#NRW $ < Q1ABC\r\nQuery\r\n\r\nN0CALL WP\r\n\r\n/EX\r\n", " 3"},
      {"update form", "I /EX1", crlf_lines({"N0CALL"}), head + "\r\n" + tail, std::nullopt, " 1"},
      // A LF without a CR before it stays in its line, and so does a CR right behind it: the
      // reply, which the host forwards too, gets them as blanks, as the forward message does.
      {"a LF and a CR inside a query line's callsign", "", "Q8\n\r/EX\r\n",
       head + "Callsign   - Q8  /EX sent to Q0HUB.#NRW for processing\r\n\r\n\r\n" + tail,
       "SP Q0HUB.#NRW $ < Q1ABC\r\nQuery\r\n\r\nQ8  /EX WP\r\n\r\n/EX\r\n", " 1"},
      {"a CR inside the update form's callsign", "I Q9\r/EX", crlf_lines({"N0CALL"}),
       head + "Callsign   - Q9 /EX sent to Q0HUB.#NRW for processing\r\n\r\n\r\n" + tail,
       "SP Q0HUB.#NRW $ < Q1ABC\r\nI Q9 /EX\r\n\r\nI Q9 /EX\r\n/EX\r\n", " 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    bbs.index({Message{1234, "WP", "", "Q1ABC", c.subject}});
    bbs.text(1234, c.text);
    EXPECT_EQ(bbs.run(), 0);
    EXPECT_EQ(bbs.get("MSG\\BB1234.MSG"), c.reply);
    EXPECT_EQ(bbs.get("CONTINUE.OUT"), c.forward);
    EXPECT_EQ(bbs.get("WP\\KOLPAR.LOG")->find("\n/"), std::string::npos);
    EXPECT_EQ(bbs.get("WP\\KOLPAR.LOG")->find(":/"), std::string::npos) << "not forwarded";
    EXPECT_EQ(bbs.get("MSG\\BB1234.MSG")->find("\n/"), std::string::npos);
    EXPECT_EQ(bbs.get("MSG\\BB1234.MSG")->find("\r/"), std::string::npos);
    EXPECT_EQ(row(bbs, 24), status_row(c.count));
  }
}

// A request that its own text makes unanswerable is abandoned like one with a callsign that no
// WP file group holds: nothing is written for it but a warning, the callsigns it counted stay
// counted, and the older request behind it is still answered in the same run. The next run
// passes it by.
TEST(Run, ARequestThatItsOwnTextMakesUnanswerableIsAbandoned) {
  std::string invalid_lines;
  for (int i = 0; i < 32768; ++i) invalid_lines += "HELLO\r\n";
  // Each not-found entry takes 56 bytes: 585 fill 32760, the 586th would pass 32767.
  std::string long_reply;
  for (int i = 0; i < 600; ++i) long_reply += "Q1ABC\r\n";
  struct Case {
    const char* label;
    std::string subject;
    std::string from;
    std::string text;
    std::string count;  // the older request's one callsign included
    std::string warning;
    std::function<void(MemoryFiles&)> plant = nullptr;  // after the text is put
  };
  std::string over_bound(std::size_t{16} * 1024 * 1024 + 1, 'x');
  const std::string text_name = "MSG\\BB1235.MSG (/bbs/MSG/BB1235.MSG)";
  const std::string abandoned = "Kolpar: message 1235 from Q1ABC not answered: ";
  const Case cases[] = {
      {"a line beyond 32767 bytes", "", "Q1ABC", crlf_lines({"N0CALL", std::string(40000, 'A')}),
       " 1", abandoned + "a line of its text is longer than 32767 bytes"},
      // The request ends at the entry that overflows: it is counted, and none after it.
      {"a reply beyond 32767 bytes", "", "Q1ABC", long_reply, " 587",
       abandoned + "its reply would pass 32767 bytes at callsign Q1ABC"},
      {"the end-of-file mark first", "", "Q1ABC",
       "\x1a"
       "abc",
       " 1", abandoned + "its text yields no line"},
      {"the same in the update form", "I N0CALL", "Q1ABC",
       "\x1a"
       "abc",
       " 1", abandoned + "its text yields no line"},
      {"32768 invalid lines", "", "Q1ABC", invalid_lines, " 1",
       abandoned + "its text holds more than 32767 invalid lines"},
      // The sender's control bytes cannot break the warning into two lines.
      {"a callsign that no WP file group holds", "", "Q1\nAB", crlf_lines({"N0CALL/P", "N0CALL"}),
       " 2",
       "Kolpar: message 1235 from Q1\\x0AAB not answered: callsign N0CALL/P belongs to no WP "
       "file group"},
      // What anybody who may write the message directory may put there, judged on the opened
      // file before a byte of it is read.
      {"a FIFO", "", "Q1ABC", crlf_lines({"N0CALL"}), " 1", abandoned + text_name + " is a FIFO",
       [](MemoryFiles& m) { m.make_fifo("MSG\\BB1235.MSG"); }},
      {"a text over 16 MiB", "", "Q1ABC", over_bound, " 1",
       abandoned + text_name + " is a file of 16777217 bytes over 16 MiB"},
      {"a second name of a file, under root", "I N0CALL", "Q1ABC", crlf_lines({"N0CALL"}), " 1",
       abandoned + text_name + " is a file of 2 links under root",
       [](MemoryFiles& m) {
         m.set_process_is_root(true);
         m.set_facts("MSG\\BB1235.MSG", true, 2, 0600);
       }},
      // NUL bytes count toward the line's limit: the text costs what one long line costs.
      {"a text of NUL bytes", "", "Q1ABC", std::string(1 << 20, '\0'), " 1",
       abandoned + "a line of its text is longer than 32767 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    bbs.index({Message{1234}, Message{1235, "WP", "", c.from, c.subject}});
    bbs.text(1234, crlf_lines({"N0CALL"}));
    bbs.text(1235, c.text);
    if (c.plant) c.plant(bbs.memory);
    const auto poison_text = bbs.get("MSG\\BB1235.MSG");
    const std::string poison_record = bbs.record(3);

    EXPECT_EQ(bbs.run(), 0);
    EXPECT_EQ(bbs.errors.str(), c.warning + "\n");
    EXPECT_EQ(bbs.screen.bell_count(), 0);
    EXPECT_EQ(row(bbs, 24), status_row(c.count));
    EXPECT_EQ(row(bbs, 25), "");
    EXPECT_EQ(bbs.get("MSG\\BB1235.MSG"), poison_text);
    EXPECT_EQ(bbs.record(3), poison_record);
    EXPECT_EQ(bbs.record(2)[2], 'P') << "the older request is answered";
    EXPECT_EQ(bbs.get("CONTINUE.OUT"),
              "SP Q0HUB.#NRW $ < Q1ABC\r\nQuery\r\n\r\nN0CALL WP\r\n\r\n/EX\r\n");
    EXPECT_EQ(bbs.get("WP\\KOLPAR.LOG")->find("Msg.#1235"), std::string::npos);
    EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 1235\r\n");

    bbs.errors.str("");
    EXPECT_EQ(bbs.run(), 0);
    EXPECT_EQ(row(bbs, 24), status_row(" 0")) << "the next run passes it by";
    EXPECT_EQ(bbs.errors.str(), "");
  }
}

// What a run passes over is said once, though its answers stay the system's: a WP file there
// that refuses its opening, once a run however many callsigns it skips; a WP file that is not
// there is no warning (its callsigns are forwarded).
TEST(Run, AWpFileThatCannotBeOpenedIsSaidOnceARun) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\0L.WP", crlf_lines({"C~N0CALL Q~Q0BBS N~Pat"}));
  bbs.index({Message{1234}, Message{1235}});
  bbs.text(1234, crlf_lines({"N0CALL", "Q1CALL", "Q2NONE"}));
  bbs.text(1235, crlf_lines({"Q3CALL"}));
  bbs.memory.fail_on(FileOp::open, "0L.WP", failure::path_file_access_error);
  EXPECT_EQ(bbs.run(), 0);
  EXPECT_EQ(bbs.errors.str(),
            "Kolpar: WP\\0L.WP (/bbs/WP/0L.WP): access refused: its callsigns are skipped\n");
  EXPECT_EQ(bbs.record(2)[2], 'P');
  EXPECT_EQ(bbs.record(3)[2], 'P');
  EXPECT_NE(bbs.get("MSG\\BB1234.MSG")->find("Q2NONE sent to"), std::string::npos);
  EXPECT_EQ(bbs.get("MSG\\BB1234.MSG")->find("N0CALL"), std::string::npos);
}

// Two index records that carry one message number name one text: each is answered once, the
// older over the newer's reply, and a second run answers neither again.
// A journal holds 64 requests at most (the next run refuses a larger one): a run of 65 requests
// journals and applies them as two groups, and answers every one.
TEST(Run, SixtyFiveRequestsGoIntoTwoJournals) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  std::vector<Message> messages;
  for (int number = 101; number <= 165; ++number) {
    messages.push_back(Message{number});
    bbs.text(number, crlf_lines({"Q1ABC"}));
  }
  bbs.index(messages);
  EXPECT_EQ(bbs.run(), 0);
  std::size_t journals = 0;
  for (const FileOperation& operation : bbs.memory.operations()) {
    if (operation.op == FileOp::remove && operation.name == journal_file_name) ++journals;
  }
  EXPECT_EQ(journals, 2u);
  for (int record = 2; record <= 66; ++record) EXPECT_EQ(bbs.record(record)[2], 'P') << record;
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 165\r\n");
}

TEST(Run, TwoRecordsOfOneMessageNumberAreEachAnsweredOnce) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.index({Message{100, "WP", "", "Q1ABC"}, Message{100, "WP", "", "Q2ABC"}});
  bbs.text(100, crlf_lines({"N0CALL"}));
  EXPECT_EQ(bbs.run(), 0);
  EXPECT_EQ(bbs.record(2)[2], 'P');
  EXPECT_EQ(bbs.record(3)[2], 'P');
  EXPECT_NE(bbs.get("MSG\\BB100.MSG")->find("Your request contained "), std::string::npos)
      << "the older request read the newer one's reply";
  const auto files = [&] {
    std::vector<std::optional<std::string>> all;
    for (const char* name : {"MSG\\BB100.MSG", "MSG\\MAIL.IDX", "CONTINUE.OUT", "WP\\KOLPAR.LOG"})
      all.push_back(bbs.get(name));
    return all;
  };
  const auto after_first = files();
  EXPECT_EQ(bbs.run(), 0);
  EXPECT_EQ(files(), after_first);
}

TEST(Run, StopsAtTheFirstMessageAnEarlierRunHasSeen) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\LAST.WPS", " 101\r\n");
  bbs.index({Message{100}, Message{101}, Message{103, "WP", "", "Q1ABC", "Q", 34}, Message{102}});
  for (int n = 100; n <= 103; ++n) bbs.text(n, crlf_lines({"N0CALL"}));

  EXPECT_EQ(bbs.run(), 0);
  EXPECT_EQ(bbs.record(5)[2], 'P') << "102 is newer than 101";
  EXPECT_EQ(bbs.record(3)[2], 'B');
  EXPECT_EQ(bbs.record(2)[2], 'B');
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 102\r\n");

  // A restart number above every message stops at the first candidate, which still sets the mark.
  EXPECT_EQ(bbs.run("R99999"), 0);
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 102\r\n");
  // A restart number takes the scan back: 101 is answered now.
  EXPECT_EQ(bbs.run("r 100"), 0);
  EXPECT_EQ(bbs.record(3)[2], 'P');
  EXPECT_EQ(bbs.record(2)[2], 'B');
}

TEST(Run, AnEmptyOrOneRecordIndexExaminesNothing) {
  for (const std::string& index : {std::string(), testing::record_bytes(Message{500})}) {
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    bbs.put("MSG\\MAIL.IDX", index);
    EXPECT_EQ(bbs.run(), 0);
    EXPECT_EQ(bbs.get("MSG\\MAIL.IDX"), index);
    EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 0\r\n");
    EXPECT_EQ(bbs.get("WP\\KOLPAR.LOG"), std::nullopt) << "the header-only log is deleted";
    EXPECT_EQ(row(bbs, 24), status_row(" 0"));
  }
}

TEST(Run, ShowsTheStartLineAndTheProgressFieldOnRow24) {
  Bbs bbs;
  bbs.put("PARMS.BB", ";WP_FILE_TYPE=L\r\n" + default_parms());
  bbs.index({Message{998}, Message{999, "ALL"}, Message{1000, "ALL"}});
  bbs.text(998, crlf_lines({"N0CALL"}));
  // A "Cant find " end shows no status line, so the progress field stays visible: the text is
  // there for the size test and gone when it is read.
  bbs.memory.fail_on(FileOp::open, "BB998.MSG", failure::file_not_found, 1);

  EXPECT_EQ(bbs.run(), 1);
  EXPECT_EQ(bbs.errors.str(),
            "Kolpar: cannot find MSG\\BB998.MSG (/bbs/MSG/BB998.MSG): no such file\n");
  const std::string start = "SRV>:Kolpar V2.12Ha processing started for Linux";
  EXPECT_EQ(bbs.screen.row_text(24).substr(0, 48), "Cant find MSG\\MAIL.IDX" + start.substr(22));
  // The progress field is never cleared: 999 and 998 leave the L of "1000 L" behind them.
  EXPECT_EQ(bbs.screen.row_text(24).substr(69), "998 LL" + std::string(5, ' '));
}

TEST(Run, ProgressFieldShowsTheFileType) {
  for (const auto& [setting, mark] : {std::pair{";WP_FILE_TYPE=S\r\n", " S"},
                                      {";WP_FILE_TYPE=s\r\n", " S"},
                                      {";WP_FILE_TYPE=\r\n", " L"},
                                      {";WP_FILE_TYPE=X\r\n", " L"}}) {
    Bbs bbs;
    bbs.put("PARMS.BB", setting + default_parms());
    bbs.index({Message{42}});
    bbs.text(42, crlf_lines({"N0CALL"}));
    bbs.memory.fail_on(FileOp::open, "BB42.MSG", failure::file_not_found, 1);
    bbs.run();
    EXPECT_EQ(bbs.screen.row_text(24).substr(69, 4), std::string("42") + mark) << setting;
  }
}

TEST(Run, PutsACursorFoundOnRow24BackOnRow25) {
  for (const auto& [row_at_start, row_after] : {std::pair{24, 25}, {25, 25}, {1, 1}, {23, 23}}) {
    Bbs bbs(Bbs::Disk::memory, row_at_start, 7);
    bbs.put("PARMS.BB", default_parms());
    bbs.index({});
    bbs.run();
    EXPECT_EQ(bbs.screen.cursor_row(), row_after) << row_at_start;
    EXPECT_EQ(bbs.screen.cursor_column(), 7);
  }
}

// What the run sends to the screen, call by call: the bytes a terminal gets, beyond what the
// screen's cells can show (blanks written over blanks, a line end on the last row).
class RecordingScreen : public Screen {
 public:
  explicit RecordingScreen(MemoryScreen& screen) : screen_(screen) {}
  int cursor_row() const override { return screen_.cursor_row(); }
  int cursor_column() const override { return screen_.cursor_column(); }
  void move_cursor(int r, int c) override {
    calls.push_back("move " + std::to_string(r) + "," + std::to_string(c));
    screen_.move_cursor(r, c);
  }
  void write_text(std::string_view text) override {
    calls.push_back("text " + std::string(text));
    screen_.write_text(text);
  }
  void line_end() override {
    calls.push_back("line end");
    screen_.line_end();
  }
  void bell() override {
    calls.push_back("bell");
    screen_.bell();
  }
  std::vector<std::string> calls;

 private:
  MemoryScreen& screen_;
};

// The start line with its ten blanks, then the "Cant find " report and its two line ends.
TEST(Run, SendsTheStartLineWithItsBlanksAndTheCantFindReportWithTwoLineEnds) {
  MemoryFiles files;
  MemoryScreen memory;
  RecordingScreen screen(memory);
  FixedClock clock;
  std::ostringstream errors;
  run_kolpar("", files, screen, clock, errors);
  const std::vector<std::string> expected = {
      "move 24,1",
      "text SRV>:Kolpar V2.12Ha processing started for Linux" + std::string(10, ' '),
      "bell",
      "move 24,1",
      "text Cant find PARMS.BB",
      "line end",
      "line end"};
  EXPECT_EQ(screen.calls, expected);
}

TEST(Run, MissingParameterFileEndsWithCantFind) {
  Bbs bbs;
  EXPECT_EQ(bbs.run(), 1);
  EXPECT_EQ(bbs.errors.str(), "Kolpar: cannot find PARMS.BB (/bbs/PARMS.BB): no such file\n");
  EXPECT_EQ(bbs.screen.bell_count(), 1);
  // The report is written over the start line, from row 24, column 1.
  EXPECT_EQ(row(bbs, 24), "Cant find PARMS.BBa processing started for Linux");
  EXPECT_EQ(row(bbs, 25), "");
  EXPECT_EQ(bbs.screen.cursor_row(), 25) << "after the report and its empty line";
  EXPECT_EQ(bbs.memory.names(), std::vector<Text>{}) << "no state file, no log";
}

TEST(Run, EmptyMessageFileNameEndsWithCantFindAndNothingAfterIt) {
  Bbs bbs;
  bbs.put("PARMS.BB", crlf_lines({";BBWPAG_DIR=WP\\", "BB_SIGN=Q0BBS", "MSG_FILE="}));
  bbs.put("WP\\LAST.WPS", " 77\r\n");
  EXPECT_EQ(bbs.run(), 1);
  EXPECT_EQ(bbs.errors.str(), "Kolpar: cannot find  (/bbs/): an empty file name\n");
  EXPECT_EQ(row(bbs, 24), "Cant find r V2.12Ha processing started for Linux");
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 77\r\n") << "the state file keeps what it held";
  EXPECT_TRUE(bbs.get("WP\\KOLPAR.LOG").has_value()) << "the header-only log stays";
}

TEST(Run, MissingWpDirectoryIsReportedOnceAndTheRunStillEnds) {
  Bbs bbs;
  bbs.put("PARMS.BB", crlf_lines({";BBWPAG_DIR=NOWHERE\\", "MSG_FILE=MSG\\MAIL.IDX"}));
  EXPECT_EQ(bbs.run(), 1);
  EXPECT_EQ(bbs.errors.str(),
            "Kolpar: error 76: NOWHERE\\LAST.WPS (/bbs/NOWHERE/LAST.WPS): no such directory\n");
  EXPECT_EQ(bbs.screen.bell_count(), 1);
  EXPECT_EQ(row(bbs, 24), status_row(" 0"));
  EXPECT_EQ(row(bbs, 25), "*** Kolpar *** ERROR # > 76 Message # >");
  EXPECT_EQ(bbs.screen.cursor_row(), 25);
}

// A step of message 1234 fails after its journal was made: a full disk while its reply is
// written, or a flush that fails (the reply's, or the journal's own). The start number goes back
// to the state file, what was written before stays, and the next run completes the request from
// its journal.
TEST(Run, FailureWhileARequestIsAnsweredWritesTheStartNumberBack) {
  const struct {
    const char* what;
    FileOp op;
    const char* name_part;
    int code;
    bool journaled;  // the failure came after the journal was made
  } cases[] = {
      // The reply goes to a temporary file beside the text, renamed over it once whole.
      {"a full disk while the reply is written", FileOp::write, "MSG\\KOLPAR-", failure::disk_full,
       false},
      {"the reply's rename fails", FileOp::replace, "MSG\\BB1234", failure::device_io_error, true},
      {"the journal's flush fails", FileOp::sync_file_systems, "", failure::device_io_error, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    bbs.put("WP\\LAST.WPS", " 1000\r\n");
    bbs.index({Message{1233}, Message{1234}});
    bbs.text(1233, crlf_lines({"Q1ABC"}));
    bbs.text(1234, crlf_lines({"N0CALL", "Q2ABC"}));
    bbs.memory.fail_on(c.op, c.name_part, c.code);

    EXPECT_EQ(bbs.run(), 1);
    EXPECT_EQ(
        bbs.errors.str().rfind("Kolpar: error " + std::to_string(c.code) + " at message 1234: ", 0),
        0u)
        << bbs.errors.str();
    EXPECT_EQ(bbs.screen.bell_count(), 1);
    EXPECT_EQ(row(bbs, 25),
              "*** Kolpar *** ERROR # > " + std::to_string(c.code) + " Message # >1234");
    EXPECT_EQ(row(bbs, 24), status_row(" 2"));
    EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 1000\r\n");
    EXPECT_EQ(bbs.record(3)[2], 'B') << "the record is not readdressed";
    EXPECT_EQ(bbs.record(2)[2], 'B') << "1233 is not examined after the failure";
    EXPECT_EQ(bbs.get("CONTINUE.OUT"), std::nullopt);
    EXPECT_EQ(bbs.get("MSG\\BB1234.MSG"), crlf_lines({"N0CALL", "Q2ABC"})) << "the request stays";
    for (const Text& name : bbs.memory.names()) EXPECT_FALSE(is_temporary_name(name)) << name;
    // The replies are written beside the texts before the journal: a failure there leaves no
    // journal, and the next run answers both afresh.
    EXPECT_EQ(bbs.memory.exists("KOLPAR.JNL"), c.journaled) << "what 1234 writes is journaled";

    // The next run completes 1234 from its journal, then answers 1233.
    MemoryFiles& files = bbs.memory;
    Bbs clean;
    for (const Text& name : files.names()) clean.put(name, files.get(name).value());
    EXPECT_EQ(clean.run(), 0);
    EXPECT_EQ(clean.record(3)[2], 'P');
    EXPECT_EQ(clean.record(2)[2], 'P');
    EXPECT_NE(clean.get("MSG\\BB1234.MSG")->find("Q2ABC sent to Q0HUB"), std::string::npos);
    EXPECT_EQ(clean.get("CONTINUE.OUT"),
              "SP Q0HUB.#NRW $ < Q1ABC\r\nQuery\r\n\r\nN0CALL WP\r\nQ2ABC WP\r\n\r\n/EX\r\n"
              "SP Q0HUB.#NRW $ < Q1ABC\r\nQuery\r\n\r\nQ1ABC WP\r\n\r\n/EX\r\n");
    EXPECT_FALSE(clean.memory.exists("KOLPAR.JNL"));
    EXPECT_EQ(clean.get("WP\\LAST.WPS"), " 1234\r\n");
  }
}

// A step of the end that fails is reported, and the end runs once more without it, so that the
// status line and the cursor come back; a "Cant find " end there stops at once, as everywhere.
TEST(Run, AFailingEndStepIsReportedAndTheEndStillFinishes) {
  const struct {
    const char* what;
    FileOp op;
    const char* name_part;
    int code;
    std::string row_24;
    std::string row_25;
    int cursor_row;
  } cases[] = {
      {"LAST.WPS cannot be replaced", FileOp::replace, "LAST.WPS", failure::disk_full,
       status_row(" 0"), "*** Kolpar *** ERROR # > 61 Message # >", 7},
      {"the log is gone when it is measured", FileOp::open, "KOLPAR.LOG", failure::file_not_found,
       "Cant find MSG\\MAIL.IDX", "", 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs(Bbs::Disk::memory, 7, 3);
    bbs.put("PARMS.BB", default_parms());
    bbs.put("WP\\LAST.WPS", " 5\r\n");
    bbs.put("WP\\KOLPAR.LOG", std::string(100, 'x'));
    bbs.index({});
    // The opening at the start, which finds the log there, succeeds.
    bbs.memory.fail_on(c.op, c.name_part, c.code, c.op == FileOp::open ? 1 : 0);

    EXPECT_EQ(bbs.run(), 1);
    EXPECT_EQ(row(bbs, 24).substr(0, c.row_24.size()), c.row_24);
    EXPECT_EQ(row(bbs, 25), c.row_25);
    EXPECT_EQ(bbs.screen.bell_count(), 1) << "reported once";
    EXPECT_EQ(bbs.screen.cursor_row(), c.cursor_row);
  }
}

// A run that fails before it knows the state file's number would write 2 over it, or, before
// the parameter file is read, write a state file and delete a short log in the current
// directory: it leaves both alone.
TEST(Run, AFailureBeforeTheStateFileIsReadLeavesItAlone) {
  for (const char* failing : {"PARMS.BB", "LAST.WPS"}) {
    SCOPED_TRACE(failing);
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    bbs.put("WP\\LAST.WPS", " 1234\r\n");
    bbs.put("KOLPAR.LOG", "a short file of the sysop's");
    bbs.memory.fail_on(FileOp::read, failing, failure::device_io_error);
    EXPECT_EQ(bbs.run(), 1);
    EXPECT_EQ(row(bbs, 25), "*** Kolpar *** ERROR # > 57 Message # >");
    EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 1234\r\n");
    EXPECT_EQ(bbs.get("KOLPAR.LOG"), "a short file of the sysop's");
    EXPECT_FALSE(bbs.memory.exists("LAST.WPS"));
    EXPECT_EQ(row(bbs, 24), status_row(" 0"));
  }
}

// A restart argument that fails is reported, and the state file keeps the number it gave, so the
// next run goes on from there instead of from message 2.
TEST(Run, AFailingRestartArgumentKeepsTheStateFilesNumber) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {" 1000\r\n", " 1000\r\n"},
      {std::nullopt, " 0\r\n"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before.value_or("no state file"));
    Bbs bbs;
    bbs.put("PARMS.BB", default_parms());
    if (before) bbs.put("WP\\LAST.WPS", *before);
    bbs.index({Message{1234}});
    bbs.text(1234, crlf_lines({"N0CALL"}));
    EXPECT_EQ(bbs.run("R2.5%"), 1);
    EXPECT_EQ(bbs.errors.str(),
              "Kolpar: error 13: WP\\ (/bbs/WP/): the restart argument R2.5% is no number\n");
    EXPECT_EQ(row(bbs, 25), "*** Kolpar *** ERROR # > 13 Message # >");
    EXPECT_EQ(bbs.get("WP\\LAST.WPS"), after);
    EXPECT_EQ(bbs.record(2)[2], 'B');
  }
}

TEST(Run, ReadOnlyForwardFileFailsAfterTheReplyTextAndBeforeTheRecord) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.put("CONTINUE.OUT", "");
  bbs.memory.set_read_only("CONTINUE.OUT", true);
  bbs.index({Message{1234}});
  bbs.text(1234, crlf_lines({"N0CALL"}));

  EXPECT_EQ(bbs.run(), 1);
  EXPECT_EQ(bbs.errors.str(),
            "Kolpar: error 75 at message 1234: CONTINUE.OUT (/bbs/CONTINUE.OUT): access refused\n");
  EXPECT_EQ(row(bbs, 25), "*** Kolpar *** ERROR # > 75 Message # >1234");
  EXPECT_NE(bbs.get("MSG\\BB1234.MSG")->find("The information you requested is "),
            std::string::npos);
  EXPECT_EQ(bbs.record(2)[2], 'B');
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 2\r\n");
}

TEST(Run, MissingMessageTextDuringTheScanNamesTheIndexFile) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\LAST.WPS", " 5\r\n");
  bbs.index({Message{1234}});
  bbs.text(1234, crlf_lines({"N0CALL"}));
  // The text is there for the size test and gone when it is read.
  bbs.memory.fail_on(FileOp::open, "BB1234.MSG", failure::file_not_found, 1);

  EXPECT_EQ(bbs.run(), 1);
  EXPECT_EQ(bbs.errors.str(),
            "Kolpar: cannot find MSG\\BB1234.MSG (/bbs/MSG/BB1234.MSG): no such file\n");
  EXPECT_EQ(bbs.screen.row_text(24).substr(0, 23), "Cant find MSG\\MAIL.IDXo");
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 5\r\n");
}

TEST(Run, ALogThatCannotBeCreatedEndsTheRunWithStatus1) {
  Bbs bbs(Bbs::Disk::scratch);
  bbs.put("PARMS.BB", default_parms());
  // A log name that leads nowhere: nothing by that name to read, and it cannot be created.
  ASSERT_EQ(symlink("missing/dir/log", "WP/KOLPAR.LOG"), 0);
  EXPECT_EQ(bbs.run(), 1);
  EXPECT_EQ(bbs.errors.str(), "Kolpar: cannot create the log file WP\\KOLPAR.LOG (error 53): " +
                                  std::filesystem::current_path().string() +
                                  "/WP/KOLPAR.LOG: No such file or directory\n");
  EXPECT_EQ(row(bbs, 24).substr(0, 28), "SRV>:Kolpar V2.12Ha processi");
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), "") << "created empty and never written";
}

// Runs the BBS in a child process as the user nobody (when the test runs as root; else as the
// test's own user), since permission bits do not bind root: its exit status and what it wrote
// on standard error.
std::pair<int, std::string> run_unprivileged(Bbs& bbs) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {-1, ""};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    const int status = bbs.run();
    const std::string errors = bbs.errors.str();
    const bool written =
        ::write(pipe_ends[1], errors.data(), errors.size()) == static_cast<ssize_t>(errors.size());
    ::_exit(written ? status : 101);
  }
  ::close(pipe_ends[1]);
  std::string errors;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    errors.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {-1, errors};
  return {WEXITSTATUS(status), errors};
}

// Gives the scratch BBS directory and what is in it to the user nobody, when the test runs as
// root, so that a child run as nobody may work in it.
void give_to_nobody() {
  if (::geteuid() != 0) return;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::current_path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  ASSERT_EQ(::chown(".", 65534, 65534), 0);
}

// Every failure end exits with status 1 and tells the sysop on standard error, in one line,
// which file failed, its path and why, in Linux words where Linux refused.
TEST(Run, AFailureEndExitsWith1AndNamesTheFileItsPathAndTheReason) {
  struct Case {
    const char* label;
    std::function<void(Bbs&)> setup;
    bool unprivileged;
    std::string line;                           // "%" stands for the BBS directory's path
    std::function<void(Bbs&)> after = nullptr;  // what else the end leaves, when it matters
  };
  const auto request = [](Bbs& bbs, int number) {
    bbs.index({Message{number}});
    bbs.text(number, crlf_lines({"N0CALL"}));
  };
  const Case cases[] = {
      {"a WP file of 33004 bytes",
       [&](Bbs& bbs) {
         bbs.put("PARMS.BB", default_parms());
         bbs.put("WP\\0L.WP", std::string(33004, 'x'));
         request(bbs, 109);
       },
       false,
       "Kolpar: error 6 at message 109: WP\\0L.WP (%/WP/0L.WP): a WP file of 32768 bytes or more"},
      {"a message directory the run may not write",
       [&](Bbs& bbs) {
         bbs.put("PARMS.BB", default_parms());
         request(bbs, 1234);
         give_to_nobody();
         ASSERT_EQ(::chmod("MSG/BB1234.MSG", 0444), 0);
         ASSERT_EQ(::chmod("MSG", 0555), 0);
       },
       true,
       "Kolpar: error 75 at message 1234: MSG\\BB1234.MSG (%/MSG/BB1234.MSG): Permission "
       "denied"},
      {"a message index whose directory is missing",
       [&](Bbs& bbs) {
         bbs.put("PARMS.BB", crlf_lines({";BBWPAG_DIR=WP\\", "MSG_FILE=IDX\\MAIL.IDX"}));
       },
       false, "Kolpar: error 76: IDX\\MAIL.IDX (%/IDX/MAIL.IDX): No such file or directory"},
      // A typo in MSG_FILE or a host not yet set up: an index made empty here would be the
      // wrong user's file, and the state file would go back to 0.
      {"a message index that is not there",
       [&](Bbs& bbs) {
         bbs.put("PARMS.BB", default_parms());
         bbs.put("WP\\LAST.WPS", " 16\r\n");
       },
       false, "Kolpar: cannot find MSG\\MAIL.IDX (%/MSG/MAIL.IDX): No such file or directory",
       [](Bbs& bbs) {
         EXPECT_EQ(bbs.get("MSG\\MAIL.IDX"), std::nullopt) << "the index is not created";
         EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 16\r\n");
         EXPECT_EQ(row(bbs, 24).substr(0, 22), "Cant find MSG\\MAIL.IDX");
       }},
      {"PARMS.BB with LF line ends",
       [&](Bbs& bbs) {
         std::string parms = default_parms();
         std::erase(parms, '\r');
         bbs.put("PARMS.BB", parms);
         request(bbs, 1234);
       },
       // Refused before a line is read: it would be read as one line.
       false,
       "Kolpar: cannot find PARMS.BB (%/PARMS.BB): line 1 ends in LF alone, where CR LF is "
       "needed: convert it with sed -i 's/\\r*$/\\r/' PARMS.BB, or unix2dos PARMS.BB"},
      {"PARMS.BB with LF line ends and a comment first",
       [&](Bbs& bbs) {
         std::string parms = "; the host's parameters\n" + default_parms();
         std::erase(parms, '\r');
         bbs.put("PARMS.BB", parms);
       },
       false,
       "Kolpar: cannot find PARMS.BB (%/PARMS.BB): line 1 ends in LF alone, where CR LF is "
       "needed: convert it with sed -i 's/\\r*$/\\r/' PARMS.BB, or unix2dos PARMS.BB"},
      {"one line of PARMS.BB with LF alone, in a file of another name's case",
       [&](Bbs& bbs) {
         std::string parms = default_parms();
         parms.insert(0, ";WP_FILE_TYPE=L\n");
         parms.insert(0, "; the host's parameters\r\n");
         bbs.put("parms.bb", parms);
         request(bbs, 1234);
       },
       false,
       "Kolpar: cannot find PARMS.BB (%/parms.bb): line 2 ends in LF alone, where CR LF is "
       "needed: convert it with sed -i 's/\\r*$/\\r/' parms.bb, or unix2dos parms.bb"},
      {"a log that cannot be created",
       [&](Bbs& bbs) {
         bbs.put("PARMS.BB", default_parms());
         bbs.put("WP\\LAST.WPS", " 0\r\n");
         request(bbs, 1234);
         give_to_nobody();
         ASSERT_EQ(::chmod("WP", 0555), 0);
       },
       true,
       "Kolpar: cannot create the log file WP\\KOLPAR.LOG (error 75): %/WP/: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bbs bbs(Bbs::Disk::scratch);
    c.setup(bbs);
    const auto [status, errors] =
        c.unprivileged ? run_unprivileged(bbs) : std::pair{bbs.run(), bbs.errors.str()};
    std::string line = c.line;
    if (const std::size_t at = line.find('%'); at != std::string::npos) {
      line.replace(at, 1, std::filesystem::current_path().string());
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, line + "\n");
    if (c.after) c.after(bbs);
    // The tree goes back to its owner's hands, to be removed.
    for (const char* directory : {"MSG", "WP"}) ::chmod(directory, 0755);
  }
}

TEST(Run, ALogThatCannotBeReadIsNeverEmptied) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\KOLPAR.LOG", "earlier entries");
  bbs.index({});
  bbs.memory.fail_on(FileOp::open, "KOLPAR.LOG", failure::permission_denied);
  EXPECT_EQ(bbs.run(), 1);
  EXPECT_EQ(bbs.errors.str(),
            "Kolpar: error 70: WP\\KOLPAR.LOG (/bbs/WP/KOLPAR.LOG): the file is busy\n");
  EXPECT_EQ(bbs.get("WP\\KOLPAR.LOG"), "earlier entries");
}

TEST(StatusLine, IsCutTo79CharactersOnTheScreen) {
  EXPECT_EQ(status_line("10:30:05", 12),
            "SRV>:Kolpar ran at (10:30:05)  12 Queries processed " + std::string(25, ' '));
  EXPECT_EQ(status_line("10:30:05", 10000).size(), 80u);
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.run();
  EXPECT_EQ(bbs.screen.row_text(24).substr(50), std::string(30, ' '));
}

// A WP directory the run may not write, with a state file and a log of 0 bytes it may: the run
// goes through, writing both in place, and warns of nothing.
TEST(Run, AWpDirectoryThatMayNotBeWrittenStillWorksThroughItsFiles) {
  Bbs bbs;
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\LAST.WPS", " 50\r\n");
  bbs.put("WP\\KOLPAR.LOG", "");
  bbs.index({Message{100, "ALL"}});
  bbs.memory.set_read_only("WP", true);
  EXPECT_EQ(bbs.run(), 0);
  EXPECT_EQ(row(bbs, 24), status_row(" 0"));
  EXPECT_EQ(row(bbs, 25), "");
  EXPECT_EQ(bbs.errors.str(), "");
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 100\r\n");
  EXPECT_EQ(bbs.get("WP\\KOLPAR.LOG"), "") << "its header alone is cut away again";
  EXPECT_EQ(bbs.memory.removed(), std::vector<Text>{});
}

}  // namespace
}  // namespace kolpar
