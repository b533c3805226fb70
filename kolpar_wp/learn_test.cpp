// kolpar-wp learn over a BBS directory in memory: what it files from each kind of record and
// routing header line, what it makes of the entries there, the limit of a WP file, LEARN.WPS,
// a kill at any step; and the built program over the sample BBS, whose next run answers with
// what it learned.
#include "kolpar_wp/learn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/parms.h"
#include "core/files.h"
#include "kolpar_wp/wp_tool.h"
#include "kolpar_wp/wp_tool_test_support.h"
#include "platform/clocks.h"
#include "platform/memory_files.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using wp_testing::naming;

using FileMap = std::map<Text, Text>;
using testing::Message;

// The two streams are kept apart because learn splits its reports: listings and the summary go to
// `out`, refusals and failures to `err`. The tests compare each as a whole string, so one more
// line in either of them fails a test. The status starts at -1, which is neither of learn's own
// results 0 and 1.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Today for every test that runs learn in memory. With the day after, 12-26-2026, as the latest
// date accepted, a line of 261226 still gives a date and one of 261227 gives none; moving this
// reading shifts the expected result of those cases.
const ClockReading christmas{2026, 12, 25, 10, 30, 0, 0};

// Runs learn once over `files` and collects what it said. A test may call it again on the same
// directory: the entries and LEARN.WPS of the first call are then the starting point of the
// second, and the recorded operations of both add up in `files`.
Outcome learn(MemoryFiles& files, LearnOptions options = {}, ClockReading now = christmas) {
  ParmsConfig parms;
  {
    // The FileSystem lives only in this block, so it is gone before learn opens anything through
    // `files` itself. PARMS.BB is read anew at each call.
    FileSystem fs(files);
    parms = read_parms(fs);
  }
  FixedClock clock(now);
  std::ostringstream out;
  std::ostringstream err;
  const int status = learn_from_messages(options, files, naming, parms, clock, out, err);
  return Outcome{status, out.str(), err.str()};
}

// A message from `from`, not addressed to the white pages: learn reads every record alike.
Message sent(int number, const std::string& from, const std::string& from_bbs = "Q0OTHR",
             const std::string& from_hier = "#NRW.DEU.EU", int status = 0) {
  // The arguments are number, TO, @ part, FROM, subject and status. An empty @ part names no BBS.
  Message m(number, "ALL", "", from, "Hello", status);
  // These two make the home BBS of a sender whose texts name none: Q0OTHR and #NRW.DEU.EU are
  // joined with a dot to Q0OTHR.#NRW.DEU.EU. A value that begins with its own dot gets no second
  // one, and an empty from_hier adds none.
  m.from_bbs = from_bbs;
  m.from_hier = from_hier;
  return m;
}

// A BBS directory with these messages after record 1 (the sysop's, from this BBS's sign Q0BBS)
// and these further files (texts, WP files).
void set_up(MemoryFiles& files, const std::vector<Message>& messages, const FileMap& more = {}) {
  // With these settings the WP file of a callsign is named by "0" and the last letter of the call:
  // N0CALL, Q5JKL and Q1ABL share 0L.WP, Q1ABC is in 0C.WP and Q0XYZ in 0Z.WP. The expected file
  // names of nearly all tests here rest on that, and the tests of a full file need two senders
  // that share one.
  files.put("PARMS.BB", ";WP_FILE_TYPE=S\r\n" + testing::default_parms());
  files.make_directory("WP");
  // Learn passes over this record without a word, even with -v, since its sender is the BBS
  // itself. The expected listings and counts therefore never mention message 1.
  std::string index = testing::record_bytes(Message(1, "SYSOP", "", "Q0BBS", "Index start"));
  // Records stand in the order of the vector, not of their numbers, so a test can put message 12
  // behind message 30.
  for (const Message& m : messages) index += testing::record_bytes(m);
  files.put("MSG\\MAIL.IDX", index);
  // Put last, so a name given in `more` wins over what was set up above.
  for (const auto& [name, bytes] : more) files.put(name, bytes);
}

// The number is written without leading zeros: message 10 has its text in MSG\BB10.MSG.
std::string text_of(int number) {
  return "MSG\\BB" + std::to_string(number) + ".MSG";
}

// The WP files of the directory.
FileMap wp_files(const MemoryFiles& files) {
  // Tests compare this whole map, not single files, so a WP file that learn creates without need
  // fails them as well as a wrong entry does.
  FileMap out;
  for (const Text& name : files.names()) {
    // The size is checked first because size() - 3 is unsigned: for a name of two characters it
    // would wrap to a huge position, and compare throws for a position past the end. LEARN.WPS
    // ends in "WPS", so it is not taken for a WP file and tests ask for it by name.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".WP") == 0)
      out[name] = *files.get(name);
  }
  return out;
}

// The line learn files for a new entry of N0CALL.
std::string n0call(const std::string& home, const std::string& date = "",
                   const std::string& zip = "") {
  // A new entry carries all seven tags in this fixed order, the ones without a value too. With a
  // home of K7ABC and nothing else it is "C~N0CALL Q~K7ABC O~ E~ N~ Z~ L~" and CR LF.
  return "C~N0CALL Q~" + home + " O~" + date + " E~ N~ Z~" + zip + " L~\r\n";
}

// Each case is a directory of its own with one message 10 and no WP file. The cases fall into
// three groups: a home BBS is found and filed; a callsign is refused with its reason in `err`; or
// the sender is no callsign, or is this BBS, and is passed over in silence. A date that cannot be
// used drops only the date: "R:260230/1532Z @:K7ABC" still files K7ABC, with an empty O~.
TEST(Learn, FilesWhatTheLastRoutingLineOfTheNewestTextTellsAndNothingAHostileOneSends) {
  // The start of the line in `err` for a sender that is a callsign but whose facts cannot be
  // filed. The reason behind it quotes the value with control bytes spelled out, as in K7\x01ABC,
  // so a byte from a message never reaches the terminal raw.
  const std::string not_filed = "kolpar-wp: N0CALL: not filed: ";
  const std::string home = "K7ABC.#SEA.WA.USA.NOAM";
  const struct {
    const char* what;
    Message message;
    std::string text;  // empty: no text file
    // Every WP file there may be afterwards. An empty map means that learn made no file at all,
    // not even an empty one.
    FileMap after;
    std::string err;
  } cases[] = {
      {"the newer form",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:K7ABC.#SEA.WA.USA.NOAM [Seattle] #:4711 Z:98101\r\n\r\nHello\r\n",
       {{"WP\\0L.WP", n0call(home, "12-24-2026", "98101")}},
       ""},
      {"the older form",
       sent(10, "N0CALL"),
       "R:261224/1532 4711@K7ABC.#SEA.WA.USA.NOAM\r\nHello\r\n",
       {{"WP\\0L.WP", n0call(home, "12-24-2026")}},
       ""},
      {"no date", sent(10, "N0CALL"), "R:/1532Z @:K7ABC\r\n", {{"WP\\0L.WP", n0call("K7ABC")}}, ""},
      {"a date with letters",
       sent(10, "N0CALL"),
       "R:26I224/1532Z @:K7ABC\r\n",
       {{"WP\\0L.WP", n0call("K7ABC")}},
       ""},
      {"a day the calendar does not have",
       sent(10, "N0CALL"),
       "R:260230/1532Z @:K7ABC\r\n",
       {{"WP\\0L.WP", n0call("K7ABC")}},
       ""},
      {"seven digits",
       sent(10, "N0CALL"),
       "R:2612241/1532Z @:K7ABC\r\n",
       {{"WP\\0L.WP", n0call("K7ABC")}},
       ""},
      {"tomorrow",
       sent(10, "N0CALL"),
       "R:261226/0000Z @:K7ABC\r\n",
       {{"WP\\0L.WP", n0call("K7ABC", "12-26-2026")}},
       ""},
      {"after tomorrow: a forged date",
       sent(10, "N0CALL"),
       "R:261227/0000Z @:K7ABC\r\n",
       {{"WP\\0L.WP", n0call("K7ABC")}},
       ""},
      {"a year of 70 or more",
       sent(10, "N0CALL"),
       "R:700101/0000Z @:K7ABC\r\n",
       {{"WP\\0L.WP", n0call("K7ABC", "01-01-1970")}},
       ""},
      {"several lines: the last counts",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:Q0HUB.#NRW.DEU.EU #:1 Z:11111\r\n"
       "R:261223/0900Z @:K7ABC.#SEA Z:98101\r\n\r\nHello\r\n",
       {{"WP\\0L.WP", n0call("K7ABC.#SEA", "12-23-2026", "98101")}},
       ""},
      {"blanks and CR at the end",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:K7ABC.#SEA  \r\r\nHello\r\n",
       {{"WP\\0L.WP", n0call("K7ABC.#SEA", "12-24-2026")}},
       ""},
      {"blank lines at the top, the header to the end without a LF",
       sent(10, "N0CALL"),
       "\r\n   \r\nR:261224/1532Z @:K7ABC.#SEA",
       {{"WP\\0L.WP", n0call("K7ABC.#SEA", "12-24-2026")}},
       ""},
      {"a body line that holds R: is no header line",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:K7ABC.#SEA\r\nDear OM,\r\nR:261225/0000Z @:Q9EVIL\r\n",
       {{"WP\\0L.WP", n0call("K7ABC.#SEA", "12-24-2026")}},
       ""},
      {"a last routing line that names no BBS: the record's",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:K7ABC.#SEA\r\nR:261224/1533Z @: [Nowhere]\r\nHello\r\n",
       {{"WP\\0L.WP", n0call("Q0OTHR.#NRW.DEU.EU")}},
       ""},
      {"a local sender", sent(10, "N0CALL"), "", {{"WP\\0L.WP", n0call("Q0OTHR.#NRW.DEU.EU")}}, ""},
      {"a local sender whose from_hier begins with its dot",
       sent(10, "N0CALL", "Q0OTHR", ".#NRW"),
       "Hello\r\n",
       {{"WP\\0L.WP", n0call("Q0OTHR.#NRW")}},
       ""},
      {"a local sender without from_hier",
       sent(10, "N0CALL", "Q0OTHR", ""),
       "",
       {{"WP\\0L.WP", n0call("Q0OTHR")}},
       ""},
      {"a local sender without from_bbs",
       sent(10, "N0CALL", "", "#NRW.DEU.EU"),
       "Hello\r\n",
       {},
       not_filed + "no routing header line of its messages names a BBS, and its newest record "
                   "(message 10) names none\n"},
      {"a reply of this BBS", sent(10, "Q0BBS"), "R:261224/1532Z @:K7ABC\r\n", {}, ""},
      {"this BBS's sign in lower case", sent(10, "q0bbs"), "R:261224/1532Z @:K7ABC\r\n", {}, ""},
      {"an SSID",
       sent(10, "q1ab-7"),
       "R:261224/1532Z @:K7ABC\r\n",
       {{"WP\\0B.WP", "C~Q1AB Q~K7ABC O~12-24-2026 E~ N~ Z~ L~\r\n"}},
       ""},
      {"status 33",
       sent(10, "N0CALL", "Q0OTHR", "", 33),
       "",
       {{"WP\\0L.WP", n0call("Q0OTHR")}},
       ""},
      {"status 34: passed over", sent(10, "N0CALL", "Q0OTHR", "", 34), "", {}, ""},
      {"a home BBS with C~",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:K7ABC.C~Q1X\r\n",
       {},
       not_filed + "the home BBS \"K7ABC.C~Q1X\" of message 10 holds \"~\", which marks a field "
                   "in a WP file\n"},
      {"a zipcode with a tag",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:K7ABC Z:98101N~X\r\n",
       {},
       not_filed + "the zipcode \"98101N~X\" of message 10 holds \"~\", which marks a field in a "
                   "WP file\n"},
      {"a control byte in the home BBS",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:K7\x01"
       "ABC\r\n",
       {},
       not_filed + "the home BBS \"K7\\x01ABC\" of message 10 holds a control byte\n"},
      {"a CR inside the line",
       sent(10, "N0CALL"),
       "R:261224/1532Z @:K7ABC\rC~Q1X Q~Y\r\n",
       {},
       not_filed + "the home BBS \"K7ABC\\x0DC~Q1X\" of message 10 holds a control byte\n"},
      {"a blank in from_bbs",
       sent(10, "N0CALL", "Q0 OTHR"),
       "",
       {},
       not_filed + "the home BBS \"Q0 OTHR.#NRW.DEU.EU\" of message 10 holds a blank\n"},
      {"a sender with C~", sent(10, "C~N0AB"), "R:261224/1532Z @:K7ABC\r\n", {}, ""},
      {"a sender with a blank", sent(10, "N0 CAL"), "R:261224/1532Z @:K7ABC\r\n", {}, ""},
      {"a sender with a LF", sent(10, "N0\nCAL"), "R:261224/1532Z @:K7ABC\r\n", {}, ""},
      {"a sender with a NUL", sent(10, std::string("N0\0CAL", 6)), "R:261224 @:K7ABC\r\n", {}, ""},
      {"a sender without a digit", sent(10, "SYSOP"), "R:261224/1532Z @:K7ABC\r\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    set_up(files, {c.message});
    // Without a text file learn has only the record to go by. That is no failure: the home BBS
    // comes from from_bbs and from_hier, the date stays empty and the status is 0.
    if (!c.text.empty()) files.put(text_of(10), c.text);
    const Outcome o = learn(files);
    // A refused sender does not change the exit status. Status 1 is kept for files that cannot be
    // read or written, so a script can tell the two apart.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(wp_files(files), c.after);
  }
}

// A text that names a BBS wins over every record, even over a newer one. For N0CALL message 30 has
// no header, so the search goes on to message 20, finds K7NEW and stops; Q0NEW from record 30 is
// not used. Q1ABL has no text at all, so the newest of its records decides: Q0LATE of message 40,
// not Q0EARLY of message 5, although the latter stands last in the index.
TEST(Learn, TakesTheNewestTextThatNamesABbsAndTheNewestRecordOfALocalSender) {
  MemoryFiles files;
  // Newest first by message number, wherever the record stands in the index.
  set_up(files,
         {sent(30, "N0CALL", "Q0NEW"), sent(12, "N0CALL"), sent(20, "N0CALL"),
          sent(40, "Q1ABL", "Q0LATE"), sent(5, "Q1ABL", "Q0EARLY")},
         {{text_of(30), "Hello, no header\r\n"},
          {text_of(20), "R:261220/0800Z @:K7NEW\r\n"},
          {text_of(12), "R:261212/0800Z @:K7OLD\r\n"}});
  // With -v the callsigns come in the order of their newest messages: Q1ABL (40) before N0CALL
  // (30), even though N0CALL is filed from message 20.
  const Outcome o = learn(files, LearnOptions{.verbose = true});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(
      o.out,
      "Q1ABL: new in WP\\0L.WP (/bbs/WP/0L.WP), from message 40: C~Q1ABL Q~Q0LATE.#NRW.DEU.EU "
      "O~ E~ N~ Z~ L~\n"
      "N0CALL: new in WP\\0L.WP (/bbs/WP/0L.WP), from message 20: C~N0CALL Q~K7NEW "
      "O~12-20-2026 E~ N~ Z~ L~\n"
      "learned 2 new callsigns, refreshed 0, 0 not filed\n");
  // The text older than the one that told is never opened.
  for (const FileOperation& op : files.operations()) EXPECT_NE(op.name, text_of(12));
}

// Two rules meet here. The home BBS and the date move together, and only when the line's date is
// later than the entry's: 12/01/26 gives way to 12-24-2026, the same day does not. Apart from that
// a fact is filled in only where the entry has none, so Z~99999 stays, while an empty zipcode
// becomes 98101 even if the entry's date is newer. An O~ that is kept also keeps its form:
// 12/25/26 is not rewritten as 12-25-2026.
TEST(Learn, RefreshesAnEntryOnlyWithANewerDateAndFillsOnlyWhatItLacks) {
  // Gives a home BBS, the date 12-24-2026 and a zipcode; the dates in `before` are chosen to lie
  // on either side of that day or on it.
  const std::string routed = "R:261224/1532Z @:K7ABC.#SEA Z:98101\r\n\r\nHello\r\n";
  const std::string refreshed = "learned 0 new callsigns, refreshed 1, 0 not filed\n";
  const std::string unchanged = "learned 0 new callsigns, refreshed 0, 0 not filed\n";
  // Fills the four fields after O~, so that in the cases using it only Q~ and O~ can change. The
  // location is last because it runs to the end of its line: in the case with another order, the
  // E~ and O~ that stand behind L~ are kept as part of the location, while that E~ is also read as
  // the expiry date.
  const std::string full = " E~12/01/27 N~Pat Z~99999 L~Sample town\r\n";
  const struct {
    const char* what;
    // The bytes of WP\0L.WP before learn. Where learn changes nothing, `after` repeats them
    // exactly: an entry without news is not brought into learn's own form.
    std::string before;
    std::string text;  // empty: no text file (a local sender)
    std::string after;
    std::string out;
    // Set only in the last case, where the entry would be due for a refresh but holds a name that
    // cannot be written back. It counts as not filed and its line stays byte for byte.
    std::string err;
  } cases[] = {
      {"an older O~ (MM/DD/YY): name, zipcode and location kept",
       "C~N0CALL Q~Q0OLD O~12/01/26" + full, routed, "C~N0CALL Q~K7ABC.#SEA O~12-24-2026" + full,
       refreshed, ""},
      {"a newer O~ (MM/DD/YYYY)", "C~N0CALL Q~Q0NEW O~12/25/2026" + full, routed,
       "C~N0CALL Q~Q0NEW O~12/25/2026" + full, unchanged, ""},
      {"the same day (MM-DD-YYYY)", "C~N0CALL Q~Q0NEW O~12-24-2026" + full, routed,
       "C~N0CALL Q~Q0NEW O~12-24-2026" + full, unchanged, ""},
      {"an older O~ (YYMMDD)", "C~N0CALL Q~Q0OLD O~261223" + full, routed,
       "C~N0CALL Q~K7ABC.#SEA O~12-24-2026" + full, refreshed, ""},
      {"a newer O~ (YYYY-MM-DD)", "C~N0CALL Q~Q0NEW O~2026-12-25" + full, routed,
       "C~N0CALL Q~Q0NEW O~2026-12-25" + full, unchanged, ""},
      {"an O~ in no form counts as older", "C~N0CALL Q~Q0OLD O~yesterday" + full, routed,
       "C~N0CALL Q~K7ABC.#SEA O~12-24-2026" + full, refreshed, ""},
      {"no O~: the zipcode added where there is none", "C~N0CALL N~Pat\r\n", routed,
       "C~N0CALL Q~K7ABC.#SEA O~12-24-2026 E~ N~Pat Z~98101 L~\r\n", refreshed, ""},
      {"a newer O~ and no Q~: the home BBS filled in", "C~N0CALL O~12/25/26 N~Pat Z~12345\r\n",
       routed, "C~N0CALL Q~K7ABC.#SEA O~12/25/26 E~ N~Pat Z~12345 L~\r\n", refreshed, ""},
      {"a local sender with a Q~: no date, nothing newer", "C~N0CALL Q~Q0OLD O~12/01/26\r\n", "",
       "C~N0CALL Q~Q0OLD O~12/01/26\r\n", unchanged, ""},
      {"a line in another order: what a run answers is kept",
       "C~N0CALL Z~12345 N~Kim L~Old mill E~01/01/28 O~11/30/26\r\n", routed,
       "C~N0CALL Q~K7ABC.#SEA O~12-24-2026 E~01/01/28 N~Kim Z~12345 L~Old mill E~01/01/28 "
       "O~11/30/26\r\n",
       refreshed, ""},
      {"Q~ at the end of its line: its CR is no part of it", "C~N0CALL O~12/25/26 Q~Q0OLD\r\n",
       routed, "C~N0CALL Q~Q0OLD O~12/25/26 E~ N~ Z~98101 L~\r\n", refreshed, ""},
      {"the other lines and the entry's place kept",
       "; notes\r\nC~Q1ABL N~Kim\r\nC~N0CALL O~12/01/26\r\nC~Q2ABL\r\n", routed,
       "; notes\r\nC~Q1ABL N~Kim\r\nC~N0CALL Q~K7ABC.#SEA O~12-24-2026 E~ N~ Z~98101 L~\r\n"
       "C~Q2ABL\r\n",
       refreshed, ""},
      {"a name a run could not read back: left as it is", "C~N0CALL O~12/01/26 N~A\tB\r\n", routed,
       "C~N0CALL O~12/01/26 N~A\tB\r\n", "learned 0 new callsigns, refreshed 0, 1 not filed\n",
       "kolpar-wp: N0CALL: not filed: its entry in WP\\0L.WP (/bbs/WP/0L.WP) cannot be written "
       "back: the name holds a tab, which separates the fields of an export\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    set_up(files, {sent(10, "N0CALL")}, {{"WP\\0L.WP", c.before}});
    if (!c.text.empty()) files.put(text_of(10), c.text);
    const Outcome o = learn(files);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    // The parentheses around the map are needed: EXPECT_EQ is a macro, and the preprocessor would
    // take the comma inside the braces for one between its arguments.
    EXPECT_EQ(wp_files(files), (FileMap{{"WP\\0L.WP", c.after}}));
  }
}

// A sender whose entry would make its file reach 32768 bytes is listed; the file stays as it
// was before it, and the senders after it, in that file and in others, are still filed.
TEST(Learn, ASenderThatDoesNotFitIsListedAndTheRestIsFiled) {
  // 43 bytes, the entry that has to fit exactly. It belongs to the newest message (12), and learn
  // files newest first, so it takes the last room in the file before Q5JKL of message 11 has its
  // turn.
  const std::string newest = "C~N0CALL Q~K7ABC O~12-24-2026 E~ N~ Z~ L~\r\n";
  // A comment line that fills the file up to the room for one entry. The 4 is its own "; " and CR
  // LF: 32767 - 43 - 4 gives 32720 times x, so the line is 32724 bytes long.
  const std::string padding = "; " + std::string(32767 - newest.size() - 4, 'x') + "\r\n";
  // Holds the test to the edge: 32767 bytes are still accepted. Q5JKL's entry of 42 bytes would
  // then make 32809, the number in the expected message. If the form of an entry changes, this
  // line fails first and shows why.
  ASSERT_EQ(padding.size() + newest.size(), 32767u);
  MemoryFiles files;
  set_up(files, {sent(10, "Q1ABC"), sent(11, "Q5JKL"), sent(12, "N0CALL")},
         {{"WP\\0L.WP", padding},
          {text_of(12), "R:261224/1532Z @:K7ABC\r\n"},
          {text_of(11), "R:261224/1532Z @:K7ABC\r\n"},
          {text_of(10), "R:261224/1532Z @:K7ABC\r\n"}});
  const Outcome o = learn(files);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "learned 2 new callsigns, refreshed 0, 1 not filed\n");
  EXPECT_EQ(o.err,
            "kolpar-wp: Q5JKL: not filed: WP\\0L.WP (/bbs/WP/0L.WP) would be 32809 bytes: a run "
            "reads WP files of at most 32767 bytes\n");
  EXPECT_EQ(wp_files(files),
            (FileMap{{"WP\\0L.WP", padding + newest},
                     {"WP\\0C.WP", "C~Q1ABC Q~K7ABC O~12-24-2026 E~ N~ Z~ L~\r\n"}}));
  // The number moves on to 12 although message 11 was refused. A plain learn will not come back to
  // Q5JKL; after room has been made, --all is needed to file it.
  EXPECT_EQ(files.get("WP\\LEARN.WPS"), " 12\r\n");

  // A file that is too big already takes no entry, and the rest is still filed; its entry
  // line, longer than a run reads, is never taken apart.
  MemoryFiles big;
  // 10 bytes before the x's and 2 behind them make 32772, over the limit before anything is added.
  // The message then says "is", not "would be", and the file must come out unchanged.
  const std::string long_line = "C~Q5JKL N~" + std::string(32760, 'x') + "\r\n";
  set_up(big, {sent(10, "Q5JKL"), sent(11, "Q1ABC")}, {{"WP\\0L.WP", long_line}});
  const Outcome over = learn(big);
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(over.err,
            "kolpar-wp: Q5JKL: not filed: WP\\0L.WP (/bbs/WP/0L.WP) is 32772 bytes: a run reads "
            "WP files of at most 32767 bytes\n");
  EXPECT_EQ(wp_files(big),
            (FileMap{{"WP\\0L.WP", long_line},
                     {"WP\\0C.WP", "C~Q1ABC Q~Q0OTHR.#NRW.DEU.EU O~ E~ N~ Z~ L~\r\n"}}));
}

// One directory goes through five learns, each building on what the one before left: a first one,
// one after a new message, a dry run with --all, a real one with --all, and one with a damaged
// LEARN.WPS. Steps added in the middle change the expected output of all that follow.
TEST(Learn, ReadsOnlyTheMessagesAfterTheLastLearnUnlessAllAreAsked) {
  MemoryFiles files;
  set_up(files, {sent(10, "N0CALL"), sent(11, "Q1ABC")},
         {{text_of(10), "R:261201/0800Z @:K7OLD\r\n"}, {text_of(11), "Hello\r\n"}});
  EXPECT_EQ(learn(files).out, "learned 2 new callsigns, refreshed 0, 0 not filed\n");
  // The newest number read, behind one blank. Message 11 counts as read although its text names no
  // BBS.
  EXPECT_EQ(files.get("WP\\LEARN.WPS"), " 11\r\n");

  // A newer message of a new sender, and a newer date in an old text.
  std::string index = *files.get("MSG\\MAIL.IDX") + testing::record_bytes(sent(12, "Q5JKL"));
  // The index is replaced by itself plus one record, as when a message arrives. Text 10 is changed
  // as well, to show later that only --all finds the change.
  files.put("MSG\\MAIL.IDX", index);
  files.put(text_of(10), "R:261224/0800Z @:K7NEW\r\n");
  // The recorded operations are never cleared, and the first learn did read text 10. Only what
  // comes after this mark belongs to the second learn.
  const std::size_t before = files.operations().size();
  Outcome o = learn(files, LearnOptions{.verbose = true});
  EXPECT_EQ(o.out,
            "Q5JKL: new in WP\\0L.WP (/bbs/WP/0L.WP), from message 12: C~Q5JKL "
            "Q~Q0OTHR.#NRW.DEU.EU O~ E~ N~ Z~ L~\n"
            "learned 1 new callsign, refreshed 0, 0 not filed\n");
  for (std::size_t i = before; i < files.operations().size(); ++i) {
    EXPECT_NE(files.operations()[i].name, text_of(10)) << "a message read before is not read";
  }
  EXPECT_EQ(files.get("WP\\LEARN.WPS"), " 12\r\n");

  // A dry run says what it would do and writes nothing.
  const FileMap database = wp_files(files);
  const std::vector<Text> written = files.written();
  // No -v is given, yet N0CALL is listed: a dry run names each change it would make. The two
  // unchanged entries are left out here and appear only in the run with -v below.
  o = learn(files, LearnOptions{.all = true, .dry_run = true});
  EXPECT_EQ(o.out,
            "N0CALL: refreshed in WP\\0L.WP (/bbs/WP/0L.WP), from message 10: C~N0CALL Q~K7NEW "
            "O~12-24-2026 E~ N~ Z~ L~\n"
            "would learn 0 new callsigns, refresh 1, 0 not filed; nothing written\n");
  // Compares the list of written files, not only the entries, so a dry run that wrote LEARN.WPS or
  // rewrote a file with the same bytes would be noticed.
  EXPECT_EQ(files.written(), written);
  EXPECT_EQ(wp_files(files), database);

  o = learn(files, LearnOptions{.all = true, .verbose = true});
  EXPECT_EQ(o.out,
            "Q5JKL: unchanged in WP\\0L.WP (/bbs/WP/0L.WP): message 12 tells nothing newer\n"
            "Q1ABC: unchanged in WP\\0C.WP (/bbs/WP/0C.WP): message 11 tells nothing newer\n"
            "N0CALL: refreshed in WP\\0L.WP (/bbs/WP/0L.WP), from message 10: C~N0CALL Q~K7NEW "
            "O~12-24-2026 E~ N~ Z~ L~\n"
            "learned 0 new callsigns, refreshed 1, 0 not filed\n");
  EXPECT_EQ(files.get("WP\\LEARN.WPS"), " 12\r\n");

  // LEARN.WPS that holds no message number: every message is read.
  files.put("WP\\LEARN.WPS", "twelve\r\n");
  // Reading everything again does no harm: each entry already holds what its messages tell, so all
  // three come out unchanged. The warning goes to `err`, the status file gets its number back, and
  // the next learn is a short one again.
  o = learn(files);
  EXPECT_EQ(o.err,
            "kolpar-wp: WP\\LEARN.WPS (/bbs/WP/LEARN.WPS) holds no message number: every "
            "message is read\n");
  EXPECT_EQ(o.out, "learned 0 new callsigns, refreshed 0, 0 not filed\n");
  EXPECT_EQ(files.get("WP\\LEARN.WPS"), " 12\r\n");
}

// The verbose listing names the records whose sender is no callsign.
TEST(Learn, VerboseNamesTheSendersPassedOver) {
  MemoryFiles files;
  // Neither sender is counted as "not filed" in the summary. That number is for callsigns whose
  // facts were refused; a sender that is no callsign shows up only with -v.
  set_up(files, {sent(10, "SYSOP"), sent(11, "N0 CAL")});
  const Outcome o = learn(files, LearnOptions{.verbose = true});
  EXPECT_EQ(o.out,
            "message 11: sender \"N0 CAL\" passed over: holds a blank: a run takes only the first "
            "word of a line\n"
            "message 10: sender \"SYSOP\" passed over: holds no digit: a run takes such a line "
            "for an invalid one\n"
            "learned 0 new callsigns, refreshed 0, 0 not filed\n");
}

// A text that a run would not read (no regular file, over 16 MiB, under root of several links)
// is passed over, judged on the file opened, and -v names it: it tells nothing, and nothing is
// read from it.
TEST(Learn, PassesOverATextARunWouldNotRead) {
  // Each of the three refused texts begins with a good routing line, so a K7BIG, K7BAD or K7FIFO
  // in the output would prove that it was read. Passing over a text does not pass over its
  // message: Q3ABC and Q1ABL are filed from their records, and N0CALL goes on from message 30 to
  // the text of message 20.
  MemoryFiles files;
  std::string big = "R:261224/1532Z @:K7BIG\r\n";
  // One byte more than the limit, 16777217, behind a header that is complete within the first
  // line. The size alone is the reason to refuse it.
  big.resize(std::size_t{16} * 1024 * 1024 + 1, 'x');
  set_up(files,
         {sent(50, "Q3ABC", "Q0BIG"), sent(40, "Q1ABL", "Q0LATE"), sent(30, "N0CALL"),
          sent(20, "N0CALL")},
         {{text_of(50), big},
          {text_of(40), "R:261220/0800Z @:K7BAD\r\n"},
          {text_of(30), "R:261220/0800Z @:K7FIFO\r\n"},
          {text_of(20), "R:261220/0800Z @:K7NEW\r\n"}});
  files.make_fifo(text_of(30));
  // The next two lines belong together: the reason given for message 40 is "2 links under root",
  // so both the process being root and the link count of 2 have to be set.
  files.set_process_is_root(true);
  files.set_facts(text_of(40), true, 2, 0600);
  const Outcome o = learn(files, LearnOptions{.verbose = true});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(
      o.out,
      "message 50: its text MSG\\BB50.MSG (/bbs/MSG/BB50.MSG) passed over: is a file of "
      "16777217 bytes over 16 MiB\n"
      "message 40: its text MSG\\BB40.MSG (/bbs/MSG/BB40.MSG) passed over: is a file of 2 "
      "links under root\n"
      "message 30: its text MSG\\BB30.MSG (/bbs/MSG/BB30.MSG) passed over: is a FIFO\n"
      "Q3ABC: new in WP\\0C.WP (/bbs/WP/0C.WP), from message 50: C~Q3ABC Q~Q0BIG.#NRW.DEU.EU "
      "O~ E~ N~ Z~ L~\n"
      "Q1ABL: new in WP\\0L.WP (/bbs/WP/0L.WP), from message 40: C~Q1ABL Q~Q0LATE.#NRW.DEU.EU "
      "O~ E~ N~ Z~ L~\n"
      "N0CALL: new in WP\\0L.WP (/bbs/WP/0L.WP), from message 20: C~N0CALL Q~K7NEW "
      "O~12-20-2026 E~ N~ Z~ L~\n"
      "learned 3 new callsigns, refreshed 0, 0 not filed\n");
  for (const FileOperation& op : files.operations()) {
    // Only reads are checked. The refused texts may well be opened, since they are judged on the
    // open file; what must not happen is that bytes are taken from them. The prefix MSG\BB leaves
    // out the index, which has to be read.
    EXPECT_FALSE(op.op == FileOp::read && op.name != text_of(20) &&
                 op.name.rfind("MSG\\BB", 0) == 0)
        << op.name;
  }
}

// Of a text only the header is read, in parts: a long body is never read, and a header that
// goes on past the limit names no BBS.
TEST(Learn, ReadsTheHeaderOfATextOnly) {
  MemoryFiles files;
  // Grows by lines of 24 bytes until it is past 65536: 2731 lines, 65544 bytes, every one a header
  // line. The header therefore has no end within the limit, and N0CALL is filed from its record
  // although each line names K7ABC.
  std::string endless;
  while (endless.size() <= routing_header_limit) endless += "R:261224/1532Z @:K7ABC\r\n";
  set_up(files, {sent(10, "N0CALL"), sent(11, "Q1ABC")},
         {{text_of(10), endless},
          {text_of(11), "R:261224/1532Z @:K7ABC\r\n\r\n" + std::string(1000000, 'x') + "\r\n"}});
  EXPECT_EQ(learn(files).out, "learned 2 new callsigns, refreshed 0, 0 not filed\n");
  EXPECT_EQ(wp_files(files),
            (FileMap{{"WP\\0L.WP", n0call("Q0OTHR.#NRW.DEU.EU")},
                     {"WP\\0C.WP", "C~Q1ABC Q~K7ABC O~12-24-2026 E~ N~ Z~ L~\r\n"}}));
  int body_reads = 0;
  int header_reads = 0;
  for (const FileOperation& op : files.operations()) {
    if (op.op == FileOp::read && op.name == text_of(11)) ++body_reads;
    if (op.op == FileOp::read && op.name == text_of(10)) ++header_reads;
  }
  // The header and the blank line behind it fit in the first part of 4096 bytes, so one read is
  // enough for a text of a million bytes.
  EXPECT_EQ(body_reads, 1);
  // 65536 / 4096 = 16 reads, then learn gives up; the 8 bytes past the limit are not fetched.
  EXPECT_EQ(header_reads, static_cast<int>(routing_header_limit / routing_header_part));
}

// The index and the texts are opened for reading only: in a message directory where nothing
// may be written, learn works all the same and nothing there changes or appears.
TEST(Learn, NeverWritesTheIndexOrATextAndEndsWith1WhenItCannotRead) {
  MemoryFiles files;
  set_up(files, {sent(10, "N0CALL")}, {{text_of(10), "R:261224/1532Z @:K7ABC\r\n"}});
  // The two files and their directory are all closed to writing, so opening a text for writing, or
  // making a file beside it, would fail and show in the status or in `err`.
  files.set_read_only("MSG\\MAIL.IDX", true);
  files.set_read_only(text_of(10), true);
  files.set_read_only("MSG", true);
  const Outcome o = learn(files);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // rfind with position 0 looks at the start of the name only, so this asks whether each written
  // file is below WP\.
  for (const Text& name : files.written()) EXPECT_EQ(name.rfind("WP\\", 0), 0u) << name;
  EXPECT_TRUE(files.get("WP\\0L.WP").has_value());

  // The message directory exists but has no index. Learn ends before the summary, hence the empty
  // `out`, and writes nothing, LEARN.WPS included.
  MemoryFiles missing;
  missing.put("PARMS.BB", ";WP_FILE_TYPE=S\r\n" + testing::default_parms());
  missing.make_directory("WP");
  missing.make_directory("MSG");
  const Outcome unread = learn(missing);
  EXPECT_EQ(unread.status, 1);
  EXPECT_EQ(unread.out, "");
  EXPECT_EQ(unread.err,
            "kolpar-wp: cannot read MSG\\MAIL.IDX (/bbs/MSG/MAIL.IDX): [read MSG\\MAIL.IDX 53]\n");
  EXPECT_TRUE(missing.written().empty());

  // A WP file that cannot be written: nothing of it changes, and LEARN.WPS stays, so the next
  // learn reads the same messages.
  MemoryFiles failing;
  // A number from an earlier learn, lower than message 10, so that the message is read and the
  // filing is reached.
  set_up(failing, {sent(10, "N0CALL")}, {{"WP\\LEARN.WPS", " 9\r\n"}});
  // Makes the replacing of a file fail; the 61 given here is the number that comes back in the
  // expected message.
  failing.fail_on(FileOp::replace, "", 61);
  const Outcome failed = learn(failing);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "kolpar-wp: cannot write WP\\0L.WP (/bbs/WP/0L.WP): [write WP\\ 61]; it is as it was, "
            "and the next learn reads these messages again\n");
  EXPECT_EQ(wp_files(failing), FileMap{});
  // LEARN.WPS may move only once the entries are in place. With " 10" here and no entry written,
  // the next learn would begin after message 10 and N0CALL would be lost until someone used --all.
  EXPECT_EQ(failing.get("WP\\LEARN.WPS"), " 9\r\n");
}

// Killed at any step, learn leaves every entry where it was or where it goes; learn started
// again leaves the files of a learn never killed.
TEST(Learn, AKillAtAnyStepIsFinishedByTheNextLearn) {
  // N0CALL and Q5JKL share 0L.WP, one as a refresh and one as a new entry, and Q1ABC goes to
  // 0C.WP. So there are moments when one file is done and the other is not, with LEARN.WPS still
  // to come.
  const auto prepare = [](MemoryFiles& files) {
    set_up(files, {sent(10, "N0CALL"), sent(11, "Q1ABC"), sent(12, "Q5JKL")},
           {{"WP\\0L.WP", "C~N0CALL Q~Q0OLD O~12/01/26 N~Pat\r\n"},
            {text_of(10), "R:261224/1532Z @:K7ABC\r\n"},
            {text_of(11), "R:261223/1532Z @:K7XYZ Z:98101\r\n"}});
  };
  // LEARN.WPS is added to the WP files here, so that the final comparison also proves the message
  // number right.
  const auto database = [](const MemoryFiles& files) {
    FileMap out = wp_files(files);
    if (const auto state = files.get("WP\\LEARN.WPS")) out["WP\\LEARN.WPS"] = *state;
    return out;
  };
  MemoryFiles whole;
  prepare(whole);
  ASSERT_EQ(learn(whole).status, 0);
  const FileMap expected = database(whole);
  // The count of a learn that ran to its end sets the number of rounds. It follows the code by
  // itself: an operation added to learn gets its own round.
  const std::size_t steps = whole.operations().size();
  for (std::size_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("stopped at operation " + std::to_string(n));
    MemoryFiles files;
    prepare(files);
    const std::size_t setup = files.operations().size();
    // stop_at counts from the first operation of `files`, so what the preparation did is added and
    // n = 1 is the first operation of learn.
    files.stop_at(setup + n);
    EXPECT_THROW(learn(files), Stopped);
    // Each entry stands in its old form or its new one, never half of one.
    const Text l = files.get("WP\\0L.WP").value_or("");
    // The new form is the finished file with both N0CALL and Q5JKL in it. A file with only one of
    // the two changes would fail, so this also holds learn to writing all entries of a WP file in
    // one replacement.
    EXPECT_TRUE(l == "C~N0CALL Q~Q0OLD O~12/01/26 N~Pat\r\n" || l == expected.at("WP\\0L.WP"));
    // Lifts the stop. The second learn meets whatever the first left; an entry already refreshed
    // to 12-24-2026 is not older than the same routing line, so going through it twice gives the
    // same file.
    files.stop_at(0);
    EXPECT_EQ(learn(files).status, 0);
    EXPECT_EQ(database(files), expected);
  }
}

// An update message of the network, from the BBS Q0XYZ to this BBS's WP.
Message update_message(int number, const std::string& at = "",
                       const std::string& subject = "WP Update", const std::string& to = "WP") {
  // Learn treats this message in two ways: it reads its lines, and it also files the sender Q0XYZ
  // like any other, in 0Z.WP. That is why the counts in the tests below are one higher than the
  // lines filed, unless Q0XYZ has an entry already.
  Message m(number, to, at, "Q0XYZ", subject);
  m.from_bbs = "Q0XYZ";
  return m;
}

// What each form of update line files for Q5ABC (WP\0C.WP) against no entry, an entry of an
// older O~ and one of a newer O~. The line stands among a routing line, a blank line and text.
TEST(LearnUpdates, FilesEachFormOfLineAsTheDateAndTheEntryAllow) {
  // Most lines in the table are dated 11-30-2026, between this entry's 11-01 and the 12-24 of the
  // next. Against the older entry such a line moves home BBS and date and keeps the name Otto;
  // against the newer one it may only fill the empty name and location, and the zipcode 1234
  // stays.
  const std::string older = "C~Q5ABC Q~Q1OLD O~11-01-2026 E~ N~Otto Z~ L~\r\n";
  const std::string newer = "C~Q5ABC Q~Q1NEW O~12-24-2026 E~ N~ Z~1234 L~\r\n";
  const auto entry = [](const std::string& home, const std::string& date, const std::string& name,
                        const std::string& zip, const std::string& location) {
    return "C~Q5ABC Q~" + home + " O~" + date + " E~ N~" + name + " Z~" + zip + " L~" + location +
           "\r\n";
  };
  const std::string hier = "Q0XYZ.#NRW.DEU.EU";
  // A line that files nothing leaves each entry as it was: "" for no entry.
  const std::string kept = "kept";
  const struct {
    const char* what;
    std::string line;
    std::string none;  // the file filed for no entry; "" for none
    std::string on_older;
    std::string on_newer;
    // True for a line that begins with "On " but is refused. A good line that has nothing new for
    // the entry is not counted, as the case with three question marks shows against the newer
    // entry.
    bool counted = false;  // a line not filed, counted in the summary
  } cases[] = {
      {"the full form", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip 50667 Hans Koeln",
       entry(hier, "11-30-2026", "Hans", "50667", "Koeln"),
       entry(hier, "11-30-2026", "Otto", "50667", "Koeln"),
       entry("Q1NEW", "12-24-2026", "Hans", "1234", "Koeln")},
      {"? for zipcode, name and QTH", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? ? ?",
       entry("Q0XYZ", "11-30-2026", "", "", ""), entry("Q0XYZ", "11-30-2026", "Otto", "", ""),
       kept},
      {"a QTH of several words", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans Bad  Muenster am Stein",
       entry("Q0XYZ", "11-30-2026", "Hans", "", "Bad  Muenster am Stein"),
       entry("Q0XYZ", "11-30-2026", "Otto", "", "Bad  Muenster am Stein"),
       entry("Q1NEW", "12-24-2026", "Hans", "1234", "Bad  Muenster am Stein")},
      {"a year of 70 and above: 19YY, older than both entries",
       "On 991231 Q5ABC/Q0XYZ @ Q0XYZ zip 50667 ? ?", entry("Q0XYZ", "12-31-1999", "", "50667", ""),
       entry("Q1OLD", "11-01-2026", "Otto", "50667", ""), kept},
      {"tomorrow", "On 261226 Q5ABC/Q0XYZ @ Q0XYZ zip ? ? ?",
       entry("Q0XYZ", "12-26-2026", "", "", ""), entry("Q0XYZ", "12-26-2026", "Otto", "", ""),
       entry("Q0XYZ", "12-26-2026", "", "1234", "")},
      {"an SSID and lower case", "On 261130 q5abc-7/q0xyz @ q0xyz.#nrw zip ? ? ?",
       entry("Q0XYZ.#NRW", "11-30-2026", "", "", ""),
       entry("Q0XYZ.#NRW", "11-30-2026", "Otto", "", ""), kept},
      {"blanks and CR at the end", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans Koeln  \r\r",
       entry("Q0XYZ", "11-30-2026", "Hans", "", "Koeln"),
       entry("Q0XYZ", "11-30-2026", "Otto", "", "Koeln"),
       entry("Q1NEW", "12-24-2026", "Hans", "1234", "Koeln")},
      {"a five-digit date", "On 26113 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", "", kept, kept, true},
      {"a date more than a day ahead", "On 261227 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", "", kept, kept,
       true},
      {"letters in the date", "On 26II30 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", "", kept, kept, true},
      {"a day the calendar does not have", "On 260230 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?", "", kept,
       kept, true},
      {"a callsign add refuses", "On 261130 QABC/Q0XYZ @ Q0XYZ zip ? Hans ?", "", kept, kept, true},
      {"~ in a value", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans Koeln E~01-01-2030", "", kept,
       kept, true},
      {"a control byte in a value", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip 5\x1a ? ?", "", kept, kept,
       true},
      {"a CR inside the QTH", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? ? Koeln\rC~Q5ABC Q~EVIL", "",
       kept, kept, true},
      {"no @", "On 261130 Q5ABC/Q0XYZ Q0XYZ zip ? Hans ?", "", kept, kept, true},
      {"no zip", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ 50667 Hans ?", "", kept, kept, true},
      {"an @ part of another BBS", "On 261130 Q5ABC/Q0XYZ @ Q9EVE.#NRW zip ? Hans ?", "", kept,
       kept, true},
      {"an @ part that only begins with the BBS", "On 261130 Q5ABC/Q0XYZ @ Q0XYZZ zip ? Hans ?", "",
       kept, kept, true},
      {"no QTH", "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans", "", kept, kept, true},
  };
  for (const auto& c : cases) {
    const struct {
      const char* against;
      std::string before;
      // The three runs of a case. "991231" shows all rules at once: it is read as 1999, so it
      // makes a new entry with that date, gives the older entry only the zipcode it lacks, and
      // leaves the newer entry alone.
      std::string after;
    } runs[] = {{"no entry", "", c.none},
                {"an older O~", older, c.on_older == kept ? older : c.on_older},
                {"a newer O~", newer, c.on_newer == kept ? newer : c.on_newer}};
    for (const auto& r : runs) {
      SCOPED_TRACE(std::string(c.what) + ", against " + r.against);
      MemoryFiles files;
      // The routing line at the top is for the sender Q0XYZ; the update line behind it is found
      // anywhere in the text. "Hello" and "73 de Q0XYZ" do not begin with "On " and so must not
      // raise the count.
      FileMap more = {{text_of(20), "R:261201/0800Z @:Q0XYZ.#NRW.DEU.EU\r\n\r\nHello\r\n" + c.line +
                                        "\r\n73 de Q0XYZ\r\n"}};
      // For "no entry" the file is left out altogether instead of being put there empty, so the
      // case also covers the making of a new WP file.
      if (!r.before.empty()) more["WP\\0C.WP"] = r.before;
      set_up(files, {update_message(20)}, more);
      const Outcome o = learn(files);
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(files.get("WP\\0C.WP").value_or(""), r.after);
      // Only the end of the summary is looked for, because the numbers before it differ from run
      // to run. The comma ties the match to the count of lines, apart from the count of callsigns
      // not filed.
      const bool counted = o.out.find(", 1 line not filed\n") != std::string::npos;
      EXPECT_EQ(counted, c.counted) << o.out;
    }
  }
}

// Only a message to WP at this BBS or at none, with the subject WP Update, is read for its
// lines; mail to WP at another BBS only passes through.
TEST(LearnUpdates, ReadsOnlyTheUpdateMessagesToThisBbs) {
  // The @ part is compared strictly apart from letter case: "Q0BBS " with a blank behind is
  // another BBS, while blanks around the subject do not matter. The subject has to match to its
  // end, so "WP Updates" is not read.
  const struct {
    const char* what;
    Message message;
    bool read;
  } cases[] = {
      {"to WP at no BBS", update_message(20), true},
      {"to WP at this BBS", update_message(20, "Q0BBS"), true},
      {"letter case aside, blanks around the subject",
       update_message(20, "q0bbs", " wp update ", "wp"), true},
      {"to WP at another BBS", update_message(20, "Q0HUB"), false},
      {"to WP at this BBS with a blank behind", update_message(20, "Q0BBS "), false},
      {"to WPAGE", update_message(20, "", "WP Update", "WPAGE"), false},
      {"to another callsign", update_message(20, "", "WP Update", "Q5ABC"), false},
      {"another subject", update_message(20, "", "WP Updates"), false},
      {"a request's subject", update_message(20, "", "Q"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    set_up(files, {c.message},
           {{text_of(20), "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans Koeln\r\n"}});
    const Outcome o = learn(files);
    EXPECT_EQ(o.status, 0);
    // Only the line about Q5ABC can create 0C.WP; the sender Q0XYZ goes to 0Z.WP in every case,
    // whether the text is read for its lines or not.
    EXPECT_EQ(files.get("WP\\0C.WP").has_value(), c.read) << o.out;
  }
}

// Newest message first, each line in its turn: the newest date moves the entry, the newest
// message fills what it lacks. -v names each line not filed and each text passed over, and
// the summary counts the lines.
TEST(LearnUpdates, FilesNewestMessageFirstAndNamesWhatItDoesNotFile) {
  MemoryFiles files;
  // Q5ABC shows the order at work. Message 21 comes first and gives 11-30, Hans and no QTH.
  // Message 20 has the later date 12-01, so it moves the home BBS to Q0XYZ.#NRW and fills in Bonn,
  // but Fritz finds the name taken. N0CALL keeps what its own routing line of 12-24 gave and gets
  // only Nora and Koeln from the update.
  set_up(files, {update_message(20), update_message(21), update_message(22), sent(23, "N0CALL")},
         {{text_of(21),
           "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?\r\n"
           "On 26113 Q1ABC/Q0XYZ @ Q0XYZ zip ? Hans ?\r\n"
           "Only a line of text\r\n"
           "On 261130 N0CALL/Q0XYZ @ Q0XYZ zip 50667 Nora Koeln\r\n"
           "On 261130 Q1ABC/Q0XYZ Q0XYZ zip ? Hans ?"},
          {text_of(20),
           "On 261201 Q5ABC/Q0XYZ @ Q0XYZ.#NRW zip ? Fritz Bonn\r\n"
           "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? ? ?\r\n"},
          {text_of(22), "On 261130 Q7ABC/Q0XYZ @ Q0XYZ zip ? ? ?\r\n"},
          {text_of(23), "R:261224/1532Z @:K7ABC.#SEA Z:98101\r\n"},
          {"WP\\0Z.WP", "C~Q0XYZ Q~Q0XYZ.#NRW.DEU.EU O~12-01-2026 E~ N~ Z~ L~\r\n"}});
  files.make_fifo(text_of(22));
  const Outcome o = learn(files, LearnOptions{.verbose = true});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::string form =
      "it is not in the form \"On YYMMDD CALL/BBS @ BBS.HIERARCHY zip ZIPCODE NAME QTH\"";
  EXPECT_EQ(o.out,
            "message 22: its text MSG\\BB22.MSG (/bbs/MSG/BB22.MSG) passed over: is a FIFO\n"
            "N0CALL: new in WP\\0L.WP (/bbs/WP/0L.WP), from message 23: C~N0CALL Q~K7ABC.#SEA "
            "O~12-24-2026 E~ N~ Z~98101 L~\n"
            "Q0XYZ: unchanged in WP\\0Z.WP (/bbs/WP/0Z.WP): message 22 tells nothing newer\n"
            "Q5ABC: new in WP\\0C.WP (/bbs/WP/0C.WP), from message 21: C~Q5ABC Q~Q0XYZ "
            "O~11-30-2026 E~ N~Hans Z~ L~\n"
            "message 21, line 2 not filed: its date 26113 is no date YYMMDD: On 26113 "
            "Q1ABC/Q0XYZ @ Q0XYZ zip ? Hans ?\n"
            "N0CALL: refreshed in WP\\0L.WP (/bbs/WP/0L.WP), from message 21: C~N0CALL "
            "Q~K7ABC.#SEA O~12-24-2026 E~ N~Nora Z~98101 L~Koeln\n"
            "message 21, line 5 not filed: " +
                form +
                ": On 261130 Q1ABC/Q0XYZ Q0XYZ zip ? Hans ?\n"
                "Q5ABC: refreshed in WP\\0C.WP (/bbs/WP/0C.WP), from message 20: C~Q5ABC "
                "Q~Q0XYZ.#NRW O~12-01-2026 E~ N~Hans Z~ L~Bonn\n"
                "Q5ABC: unchanged in WP\\0C.WP (/bbs/WP/0C.WP): message 20 tells nothing newer\n"
                "learned 2 new callsigns, refreshed 0, 0 not filed, 2 lines not filed\n");
  EXPECT_EQ(files.get("WP\\0C.WP"), "C~Q5ABC Q~Q0XYZ.#NRW O~12-01-2026 E~ N~Hans Z~ L~Bonn\r\n");
  // 23 although text 22 was passed over: a text that is refused does not hold the number back.
  EXPECT_EQ(files.get("WP\\LEARN.WPS"), " 23\r\n");

  // A dry run counts the same and writes nothing.
  MemoryFiles dry;
  // The same text of message 21 in a directory without WP files and without message 23. N0CALL now
  // takes everything from the update line, and Q0XYZ is new, which makes three callsigns instead
  // of two. Without -v the two refused lines are counted but not named.
  set_up(dry, {update_message(21)}, {{text_of(21), *files.get(text_of(21))}});
  const Outcome would = learn(dry, LearnOptions{.dry_run = true});
  EXPECT_EQ(would.out,
            "Q0XYZ: new in WP\\0Z.WP (/bbs/WP/0Z.WP), from message 21: C~Q0XYZ "
            "Q~Q0XYZ.#NRW.DEU.EU O~ E~ N~ Z~ L~\n"
            "Q5ABC: new in WP\\0C.WP (/bbs/WP/0C.WP), from message 21: C~Q5ABC Q~Q0XYZ "
            "O~11-30-2026 E~ N~Hans Z~ L~\n"
            "N0CALL: new in WP\\0L.WP (/bbs/WP/0L.WP), from message 21: C~N0CALL Q~Q0XYZ "
            "O~11-30-2026 E~ N~Nora Z~50667 L~Koeln\n"
            "would learn 3 new callsigns, refresh 0, 0 not filed, 2 lines not filed; nothing "
            "written\n");
  EXPECT_EQ(wp_files(dry), FileMap{});
}

// A text longer than a part of reading: every line is judged, the ones across the parts too,
// and the last one without its line end.
TEST(LearnUpdates, ReadsALongTextWhole) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "On 26113 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans ?\r\n";
  while (text.size() < 70000) text += "A line of text that tells nothing to learn.\r\n";
  // This line starts past 70000 bytes, beyond routing_header_limit. That limit holds for the
  // search for routing lines only; for its update lines a text is read to the end.
  text += "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans Koeln";
  MemoryFiles files;
  set_up(files, {update_message(20)}, {{text_of(20), text}});
  const Outcome o = learn(files);
  EXPECT_EQ(o.out, "learned 2 new callsigns, refreshed 0, 0 not filed, 1000 lines not filed\n");
  EXPECT_EQ(files.get("WP\\0C.WP"), "C~Q5ABC Q~Q0XYZ O~11-30-2026 E~ N~Hans Z~ L~Koeln\r\n");
}

// An update line whose entry does not fit its WP file is refused as a sender is, told once
// however many messages repeat it; the other lines are still filed.
TEST(LearnUpdates, AnEntryThatDoesNotFitIsToldOnceAndTheRestIsFiled) {
  // 32744 bytes. The entry for Q5ABC takes 51, which makes the 32795 of the expected message, 28
  // over what a run reads.
  const std::string padding = "; " + std::string(32740, 'x') + "\r\n";
  const std::string line = "On 261130 Q5ABC/Q0XYZ @ Q0XYZ zip ? Hans Koeln\r\n";
  MemoryFiles files;
  set_up(files, {update_message(20), update_message(21), update_message(22)},
         {{"WP\\0C.WP", padding},
          {text_of(20), line},
          {text_of(21), line},
          {text_of(22), line + "On 261130 Q5ABD/Q0XYZ @ Q0XYZ zip ? ? ?\r\n"}});
  const Outcome o = learn(files);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "kolpar-wp: Q5ABC: not filed: WP\\0C.WP (/bbs/WP/0C.WP) would be 32795 bytes: a run "
            "reads WP files of at most 32767 bytes\n");
  // Three messages carry the refused line, yet the summary says 1: it counts the callsign, and not
  // as a line, since the line itself was in good form. The two learned are Q0XYZ and Q5ABD.
  EXPECT_EQ(o.out, "learned 2 new callsigns, refreshed 0, 1 not filed\n");
  EXPECT_EQ(files.get("WP\\0C.WP"), padding);
  EXPECT_EQ(files.get("WP\\0D.WP"), "C~Q5ABD Q~Q0XYZ O~11-30-2026 E~ N~ Z~ L~\r\n");
}

// The date forms themselves are wp_edit's (ReadWpDate); learn adds the day after.
TEST(Learn, TakesTheDayAfter) {
  // The month and the year have to turn together on the last day of December; the next line takes
  // February of a leap year, where the 28th is not the last day.
  EXPECT_EQ(day_after({2026, 12, 31}), (CalendarDate{2027, 1, 1}));
  EXPECT_EQ(day_after({2028, 2, 28}), (CalendarDate{2028, 2, 29}));
}

TEST(Learn, TakesOnlyItsOptions) {
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"learn", "--al"}, "unknown option --al (try --help)"},
      {{"learn", "N0CALL"}, "learn takes no argument but --all, -v and -n (try --help)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_wp_command(c.arguments, error).has_value());
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  // The options are accepted in any order and in their long or short form, here --dry-run for -n.
  const std::optional<WpCommand> command =
      parse_wp_command({"learn", "--dry-run", "-v", "--all"}, error);
  // An ASSERT, because the lines below read through the optional; with an EXPECT the test would go
  // on into an empty one.
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->kind, WpCommand::Kind::learn);
  EXPECT_TRUE(command->learn.all && command->learn.verbose && command->learn.dry_run);
  EXPECT_FALSE(changes_database(*command)) << "a dry run changes nothing and takes no lock";
  // The counterpart to the dry run: without -n the same word does change the database and so takes
  // the lock.
  const std::optional<WpCommand> real = parse_wp_command({"learn"}, error);
  ASSERT_TRUE(real.has_value());
  EXPECT_TRUE(changes_database(*real));
}

// The built programs over the sample BBS: after learn, a run answers a request for a sender of
// the sample with the home BBS and the date of that sender's newest routing line; learn meets a
// run's lock as every change does.
TEST(LearnProgram, ARunAnswersWithWhatLearnFiledFromTheSample) {
  testing::ScratchDir dir;
  // Both programs work on the current directory, so the sample is copied into the scratch one and
  // the source tree stays as it is. Here the paths are real ones with slashes, where the tests in
  // memory use backslashes.
  std::filesystem::copy(KOLPAR_SOURCE_DIR "/examples/bbs", ".",
                        std::filesystem::copy_options::recursive);
  const testing::Outcome learned = testing::run_binary(KOLPAR_WP_BINARY, "learn");
  EXPECT_EQ(learned.status, 0) << learned.err;
  EXPECT_EQ(learned.out, "learned 7 new callsigns, refreshed 0, 0 not filed\n");
  EXPECT_EQ(learned.err, "");
  EXPECT_EQ(testing::read_file("WP/LEARN.WPS"), " 109\r\n");

  // A request for Q1ABC, whose newest text with a routing line is message 101.
  std::string index = testing::read_file("MSG/MAIL.IDX");
  // 110 follows the newest number of the sample, 109. The record is a request: to WP, with the
  // subject "Q" and the callsign asked for in the text.
  index += testing::record_bytes(Message(110, "WP", "", "Q3EFG", "Q"));
  testing::write_file("MSG/MAIL.IDX", index);
  testing::write_file("MSG/BB110.MSG", testing::crlf_lines({"Q1ABC"}));
  const testing::Outcome run = testing::run_binary(KOLPAR_BINARY, "");
  EXPECT_EQ(run.status, 0) << run.err;
  // The answer stands in the text of the request itself. "Home BBS" and "Last on" come from the
  // entry that learn wrote, which proves that a run can read learn's lines; the name, zipcode and
  // location are empty, as in that entry.
  EXPECT_EQ(testing::read_file("MSG/BB110.MSG"),
            testing::crlf_lines({"", "The information you requested is ", "Callsign   - Q1ABC",
                                 "Home BBS   - Q1ABC.#NRW.DEU.EU", "Last on    - 12-01-2026",
                                 "Expires on - ", "Name       - ", "Zipcode    - ", "Location   - ",
                                 "", "", "Kolpar V2.12Ha Wpage server for Linux ", ""}));

  const testing::HeldRunLock held("WP");
  // Taken after the lock, so that whatever the lock put in the directory is in both listings and
  // only a change by learn can make them differ.
  const auto before = testing::directory_contents();
  // --all makes sure there would be work to do: a plain learn might find no newer message. The
  // status is 75, not learn's own 1, and nothing is written before the lock is had.
  const testing::Outcome locked = testing::run_binary(KOLPAR_WP_BINARY, "learn --all");
  EXPECT_EQ(locked.status, 75);
  EXPECT_EQ(locked.err, "kolpar-wp: WP\\ (" + std::filesystem::current_path().string() +
                            "/WP) is in use by Kolpar or kolpar-wp; try again later\n");
  EXPECT_EQ(testing::directory_contents(), before);
}

// The built programs over the sample with an update message added: the run leaves it alone (its
// subject is no request's), and learn files its lines.
TEST(LearnProgram, TheRunLeavesAnUpdateMessageAndLearnFilesIt) {
  testing::ScratchDir dir;
  std::filesystem::copy(KOLPAR_SOURCE_DIR "/examples/bbs", ".",
                        std::filesystem::copy_options::recursive);
  Message update(110, "WP", "", "Q0XYZ", "WP Update");
  update.from_bbs = "Q0XYZ";
  const std::string index = testing::read_file("MSG/MAIL.IDX") + testing::record_bytes(update);
  testing::write_file("MSG/MAIL.IDX", index);
  const std::string text =
      testing::crlf_lines({"R:261201/0800Z @:Q0XYZ.#NRW.DEU.EU", "",
                           "On 261130 Q5ABC/Q0XYZ @ Q0XYZ.#NRW.DEU.EU zip 50667 Hans Koeln", ""});
  testing::write_file("MSG/BB110.MSG", text);
  const testing::Outcome run = testing::run_binary(KOLPAR_BINARY, "");
  EXPECT_EQ(run.status, 0) << run.err;
  // The run answered the sample's requests; the update message's record and text are as they
  // were.
  const std::string after = testing::read_file("MSG/MAIL.IDX");
  // The run may add records behind the ones it found, so the index may grow but not shrink. This
  // has to hold before the substr below, which throws when its start lies past the end.
  ASSERT_GE(after.size(), index.size());
  // The update was the last record put in, so its 272 bytes end where the index ended before the
  // run. Equal bytes mean that the run did not even change the status of the message.
  EXPECT_EQ(after.substr(index.size() - 272, 272), testing::record_bytes(update));
  EXPECT_EQ(testing::read_file("MSG/BB110.MSG"), text);

  const testing::Outcome learned = testing::run_binary(KOLPAR_WP_BINARY, "learn");
  EXPECT_EQ(learned.status, 0) << learned.err;
  EXPECT_EQ(learned.out, "learned 5 new callsigns, refreshed 0, 0 not filed\n");
  // Searched for, not compared with the whole file: other callsigns of the sample that end in C
  // share 0C.WP.
  EXPECT_NE(testing::read_file("WP/0C.WP")
                .find("C~Q5ABC Q~Q0XYZ.#NRW.DEU.EU O~11-30-2026 E~ N~Hans Z~50667 L~Koeln\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kolpar
