// kolpar-wp's commands over a BBS directory in memory: the files each leaves behind, what it
// prints and how it ends, for both file types; and a database taken out by export and put back
// by import, on which every lookup answers as before.
#include "kolpar_wp/wp_tool.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/parms.h"
#include "core/files.h"
#include "kolpar_wp/tool.h"
#include "kolpar_wp/wp_tool_test_support.h"
#include "platform/memory_files.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::crlf_lines;
using namespace wp_testing;

// What a refusal for size says under type S.
const std::string type_l_spreads =
    "kolpar-wp: with ;WP_FILE_TYPE=S all callsigns of one last character share one file; type L "
    "spreads the same entries over up to ten files by the second-to-last character: set "
    ";WP_FILE_TYPE=L in PARMS.BB, then run kolpar-wp refile\n";

// The entry line add_pat has to produce, 47 bytes with its CR LF. All seven tags are written even
// where a value is empty, and L~ comes last because a location runs to the end of its line. Tests
// compare whole files with it, so a change of one byte here shifts the size sums in the WpAdd test
// too.
const std::string pat = "C~N0CALL Q~Q0BBS O~ E~ N~Pat Z~ L~Sample town\r\n";
// Typed as a careless user might type it: the callsign in small letters and two blanks after the
// location. The entry in pat has N0CALL in capitals and no trailing blanks, so each test that uses
// both also checks that tidying.
const std::vector<std::string> add_pat = {"add",    "n0call", "--home",     "Q0BBS",
                                          "--name", "Pat",    "--location", "Sample town  "};

// An entry line of N0CALL of `size` bytes in the form kolpar-wp writes, its location filled with
// "x", ended by `end`: the sizes around the one text a run reads a WP file into.
std::string long_entry(std::size_t size, const std::string& end) {
  // These are 26 bytes, so with CR LF as its end an entry of 32682 bytes carries a location of
  // 32682 - 26 - 2 = 32654 bytes.
  const std::string head = "C~N0CALL Q~ O~ E~ N~ Z~ L~";
  // The size counts the line end as well. It must be at least the head and the end together: the
  // subtraction is unsigned, and a smaller size would wrap to a huge count.
  return head + std::string(size - head.size() - end.size(), 'x') + end;
}
// Expected for files of 32766 and 32767 bytes alike. Both are small enough for a run to read, yet
// the reply built from their single entry passes the same limit, because the labels of a reply
// take more room than the tags of an entry line.
const std::string too_long_reply =
    "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP): the reply to N0CALL would be longer than 32767 bytes: "
    "a run leaves "
    "every request that asks for N0CALL unanswered\n";

// The type decides the file. Under S the last character alone names it, so N0CALL goes to 0L;
// under L the second-to-last character picks the leading digit, so the same entry goes to 5L. A
// refused add must leave the files as they were, which is why the refusal cases give their
// starting files again as the result.
TEST(WpAdd, FilesTheEntryWhereARunLooksAndRefusesWhatARunCouldNotRead) {
  // A line that is no entry. It must come through a change byte for byte and in its place, and a
  // refused change must not touch it either.
  const std::string odd = "; kept as it is\r\n";
  // 32768 - 47 - 1 = 32720 bytes. With its LF the old file is 32721 bytes, and the 47 of pat bring
  // it to 32768, one more than a run reads. The last case drops one x and lands on 32767, which is
  // accepted.
  const std::string near_limit(32768 - pat.size() - 1, 'x');
  // Each case gives a label, the file type, the WP files at the start, the arguments, the exit
  // status, standard output, standard error and the WP files afterwards. In the duplicates case
  // the new line takes the place of the first old entry and the later one goes, so the entry of
  // Q1ABL moves up. Dates are filed in the form they were typed, as 261201 shows.
  check({
      {"type S, no file yet",
       "S",
       {},
       add_pat,
       0,
       "N0CALL filed in WP\\0L.WP (/bbs/WP/0L.WP)\n",
       "",
       {{"WP\\0L.WP", pat}}},
      {"type L, no file yet",
       "L",
       {},
       add_pat,
       0,
       "N0CALL filed in WP\\5L.WP (/bbs/WP/5L.WP)\n",
       "",
       {{"WP\\5L.WP", pat}}},
      {"duplicates replaced, odd lines kept",
       "S",
       {{"WP\\0L.WP", odd + "C~N0CALL N~Old\r\n" + "C~Q1ABL N~Kim\r\n" + "C~N0CALL N~Older\r\n"}},
       add_pat,
       0,
       "N0CALL filed in WP\\0L.WP (/bbs/WP/0L.WP) in place of 2 entries\n",
       "",
       {{"WP\\0L.WP", odd + pat + "C~Q1ABL N~Kim\r\n"}}},
      {"options with =",
       "S",
       {},
       {"add", "Q1ABC", "--zip=12345", "--last-on=12/01/26"},
       0,
       "Q1ABC filed in WP\\0C.WP (/bbs/WP/0C.WP)\n",
       "",
       {{"WP\\0C.WP", "C~Q1ABC Q~ O~12/01/26 E~ N~ Z~12345 L~\r\n"}}},
      {"every date form, a leap day among them",
       "S",
       {},
       {"add", "Q1ABC", "--last-on", "261201", "--expires=02/29/2028"},
       0,
       "Q1ABC filed in WP\\0C.WP (/bbs/WP/0C.WP)\n",
       "",
       {{"WP\\0C.WP", "C~Q1ABC Q~ O~261201 E~02/29/2028 N~ Z~ L~\r\n"}}},
      {"an expiry date of no month",
       "S",
       {},
       {"add", "Q1ABC", "--expires", "2027-13-45"},
       1,
       "",
       "kolpar-wp: Q1ABC: the expiry date 2027-13-45 is no day of the calendar in the forms "
       "MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY, YYMMDD, YYYY-MM-DD: expire could never judge it\n",
       {}},
      {"an expiry date in words",
       "S",
       {},
       {"add", "Q1ABC", "--expires=tomorrow"},
       1,
       "",
       "kolpar-wp: Q1ABC: the expiry date tomorrow is no day of the calendar in the forms "
       "MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY, YYMMDD, YYYY-MM-DD: expire could never judge it\n",
       {}},
      {"a last-on date of a 31st in a month of 30 days",
       "S",
       {},
       {"add", "Q1ABC", "--last-on", "11-31-2026"},
       1,
       "",
       "kolpar-wp: Q1ABC: the last-on date 11-31-2026 is no day of the calendar in the forms "
       "MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY, YYMMDD, YYYY-MM-DD\n",
       {}},
      {"a name with a blank",
       "S",
       {{"WP\\0L.WP", odd}},
       {"add", "N0CALL", "--name", "Pat Doe"},
       1,
       "",
       "kolpar-wp: N0CALL: the name holds a blank, where a run cuts it off: only the location "
       "may hold blanks (put the words in the location)\n",
       {{"WP\\0L.WP", odd}}},
      {"a control byte",
       "S",
       {},
       {"add", "N0CALL", "--name", "P\x1bt"},
       1,
       "",
       "kolpar-wp: N0CALL: the name holds the control byte 27: no value may hold a byte below "
       "32, or 127\n",
       {}},
      {"a control byte where storing would cut it off",
       "S",
       {},
       {"add", "N0CALL", "--location", "Sample town\x01"},
       1,
       "",
       "kolpar-wp: N0CALL: the location holds the control byte 1: no value may hold a byte "
       "below 32, or 127\n",
       {}},
      {"a callsign that abandons its request",
       "L",
       {},
       {"add", "N0CALL/P"},
       1,
       "",
       "kolpar-wp: N0CALL/P: its second-to-last character belongs to no WP file group: a run "
       "abandons the request that asks for it\n",
       {}},
      {"a file that would reach the limit",
       "S",
       {{"WP\\0L.WP", near_limit + "\n"}},
       add_pat,
       1,
       "",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP) would be 32768 bytes: a run reads WP files of at "
       "most 32767 bytes\n" +
           type_l_spreads,
       {{"WP\\0L.WP", near_limit + "\n"}}},
      {"type L: no word of type S",
       "L",
       {{"WP\\5L.WP", near_limit + "\n"}},
       add_pat,
       1,
       "",
       "kolpar-wp: WP\\5L.WP (/bbs/WP/5L.WP) would be 32768 bytes: a run reads WP files of at "
       "most 32767 bytes\n",
       {{"WP\\5L.WP", near_limit + "\n"}}},
      {"a file just under it",
       "S",
       {{"WP\\0L.WP", near_limit.substr(1) + "\n"}},
       add_pat,
       0,
       "N0CALL filed in WP\\0L.WP (/bbs/WP/0L.WP)\n",
       "",
       {{"WP\\0L.WP", near_limit.substr(1) + "\n" + pat}}},
  });
}

// The old entry must survive a write that fails, and the message must say so, since the user has
// to know whether to repair the file or just try again.
TEST(WpAdd, AFailingWriteLeavesTheFileAsItWas) {
  MemoryFiles files;
  set_up(files, "S", {{"WP\\0L.WP", "C~N0CALL N~Old\r\n"}});
  // Replacing the file is the step that fails here, with failure 61. That number must come back in
  // the message.
  files.fail_on(FileOp::replace, "", 61);
  const Outcome o = run(files, add_pat);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(
      o.err,
      "kolpar-wp: cannot write WP\\0L.WP (/bbs/WP/0L.WP): [write WP\\ 61]; it is as it was\n");
  EXPECT_EQ(wp_files(files), (FileMap{{"WP\\0L.WP", "C~N0CALL N~Old\r\n"}}));

  // A directory without PARMS.BB. The file type is read from there, so without it add cannot tell
  // which WP file the callsign belongs to and stops before looking for one.
  MemoryFiles no_parms;
  EXPECT_EQ(run(no_parms, add_pat).err,
            "kolpar-wp: cannot read PARMS.BB (/bbs/PARMS.BB): [read PARMS.BB 53]\n");
}

// kolpar-wp never writes a WP file in place: a WP directory it may not write refuses every
// change, naming the directory, and nothing is written.
TEST(WpAdd, AWpDirectoryThatMayNotBeWrittenRefusesEveryChange) {
  // N0CALL is the sole entry of the sole file, so the changes below cover replacing a file,
  // creating one (0C is not there yet) and removing one that would be left without entries.
  const FileMap before = {{"WP\\0L.WP", "C~N0CALL N~Old\r\n"}};
  const struct {
    std::vector<std::string> arguments;
    // The digit and letter of the file the refusal must name. For the import it is 0C, since the
    // input holds just Q1ABC.
    std::string file;
  } changes[] = {{add_pat, "0L"},
                 {{"add", "Q1ABC"}, "0C"},
                 {{"remove", "N0CALL"}, "0L"},
                 {{"import", "-"}, "0C"}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.arguments.front() + " " + change.arguments.back());
    MemoryFiles files;
    set_up(files, "S", before);
    files.set_read_only("WP", true);
    // The input is passed with every command, though import alone reads it. Four tabs put Kim in
    // the fifth field, the name.
    const Outcome o = run(files, change.arguments, "Q1ABC\t\t\t\tKim\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "kolpar-wp: cannot write WP\\" + change.file + ".WP (/bbs/WP/" + change.file +
                         ".WP): the directory WP\\ cannot be written: [write WP\\ 75]; nothing "
                         "changed\n");
    // A refusal is not enough on its own: the old file must still be there and 0C must not have
    // appeared.
    EXPECT_EQ(wp_files(files), before);
  }
}

// A PARMS.BB with a line ending in LF alone reads, for a run, joined to the next line: kolpar-wp
// refuses it as a run does, naming the first such line, and writes nothing.
TEST(WpParms, LinesEndedByLFAloneAreRefusedWithTheConversion) {
  // The base of the cases below, with every line ended by CR LF. The others are made by changing
  // or adding line ends, so that a refusal can come from nothing else in the file.
  const std::string crlf = parms_of_type("S");
  std::string lf = crlf;
  // Takes out the CR of each pair. After the erase, the position holds the LF that followed, so
  // the next search starts past the pair just handled and the loop ends when none is left.
  for (std::size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) {
    lf.erase(at, 1);
  }
  // Each line of this text has one CR, so counting them counts the lines. The local name hides the
  // crlf_lines taken from testing for the rest of this test.
  const int crlf_lines = static_cast<int>(std::count(crlf.begin(), crlf.end(), '\r'));
  const struct {
    const char* what;
    std::string parms;
    int line;  // of the refusal; 0: taken
  } cases[] = {
      {"CR LF", crlf, 0},
      {"LF alone", lf, 1},
      {"the first line ended by LF alone", "; kolpar\n" + crlf, 1},
      {"a LF CR as its first line end", "; kolpar\n\r" + crlf, 1},
      {"a stray LF in a later line", crlf + "; a\nb\r\n", crlf_lines + 1},
      {"a CR before LF line ends", "; kolpar\r" + lf, 2},
      {"an LF after the end-of-file mark", crlf + "\x1a; a\nb\n", 0},
      {"a last line without its line end", crlf + "; end", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    // The bytes go in directly and not through set_up, since the exact line ends of PARMS.BB are
    // what is tested.
    files.put("PARMS.BB", c.parms);
    files.make_directory("WP");
    const Outcome o = run(files, add_pat);
    EXPECT_EQ(o.status, c.line != 0 ? 1 : 0);
    if (c.line != 0) {
      EXPECT_EQ(o.err, "kolpar-wp: cannot find PARMS.BB (/bbs/PARMS.BB): line " +
                           std::to_string(c.line) +
                           " ends in LF alone, where CR LF is needed: convert it with sed -i "
                           "'s/\\r*$/\\r/' PARMS.BB, or unix2dos PARMS.BB\n");
      // The file type could not be read, so nothing may have been filed under a guessed one.
      EXPECT_EQ(wp_files(files), FileMap{});
    } else {
      EXPECT_EQ(o.out, "N0CALL filed in WP\\0L.WP (/bbs/WP/0L.WP)\n");
    }
  }
}

// Removal matches entries by callsign whatever their line ends, and a file left with nothing is
// deleted rather than kept empty. The callsign rules of add do not stop it: N0C~12 can still be
// taken out of 02.WP. The odd line shows a partial success: the entry is gone and reported, but
// the status is 1, because a run searches for the text "C~N0CALL " and would still answer from the
// line that stays.
TEST(WpRemove, TakesOutEveryEntryOfTheCallsign) {
  // Another callsign ending in L, which therefore shares 0L.WP with N0CALL under type S. It must
  // stay untouched when N0CALL goes.
  const std::string other = "C~Q1ABL N~Kim\r\n";
  check({
      {"two entries",
       "S",
       {{"WP\\0L.WP", pat + other + "C~N0CALL N~Twice\n"}},
       {"remove", "n0call"},
       0,
       "removed 2 entries of N0CALL from WP\\0L.WP (/bbs/WP/0L.WP)\n",
       "",
       {{"WP\\0L.WP", other}}},
      {"the last entry of its file",
       "L",
       {{"WP\\5L.WP", pat}},
       {"remove", "N0CALL"},
       0,
       "removed 1 entry of N0CALL from WP\\5L.WP (/bbs/WP/5L.WP)\n",
       "",
       {}},
      {"none there",
       "S",
       {{"WP\\0L.WP", other}},
       {"remove", "N0CALL"},
       1,
       "",
       "kolpar-wp: no entry of N0CALL in WP\\0L.WP (/bbs/WP/0L.WP)\n",
       {{"WP\\0L.WP", other}}},
      {"a callsign that may no longer be filed",
       "S",
       {{"WP\\02.WP", "C~N0C~12 N~Odd\r\n"}},
       {"remove", "N0C~12"},
       0,
       "removed 1 entry of N0C~12 from WP\\02.WP (/bbs/WP/02.WP)\n",
       "",
       {}},
      {"no file",
       "L",
       {},
       {"remove", "N0CALL"},
       1,
       "",
       "kolpar-wp: no entry of N0CALL in WP\\5L.WP (/bbs/WP/5L.WP)\n",
       {}},
      {"an odd line still found",
       "S",
       {{"WP\\0L.WP", "x C~N0CALL N~Odd\r\n" + pat}},
       {"remove", "N0CALL"},
       1,
       "removed 1 entry of N0CALL from WP\\0L.WP (/bbs/WP/0L.WP)\n",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP) still holds \"C~N0CALL \" in a line that is no entry "
       "of it: a run "
       "finds it there\n",
       {{"WP\\0L.WP", "x C~N0CALL N~Odd\r\n"}}},
  });
}

// The reply goes to standard output exactly as a run would send it, CR LF included, and the name
// of the file goes to standard error, so redirected output holds the reply alone.
TEST(WpShow, PrintsTheReplyEntryOfARun) {
  // A value that is empty keeps its label and the blank after the dash, and the block ends with an
  // empty line. The second entry of N0CALL in a later case has no effect on it, because the lookup
  // stops at the first.
  const std::string found =
      "Callsign   - N0CALL\r\nHome BBS   - Q0BBS\r\nLast on    - \r\nExpires on - \r\n"
      "Name       - Pat\r\nZipcode    - \r\nLocation   - Sample town\r\n\r\n";
  // The 113 bytes are seven labels of 13, the 6 of N0CALL and eight line ends of 2. With a
  // location of 32654 bytes the reply is 32767 bytes, just within the limit. An entry line of
  // 32766 bytes has a location of 32738, which makes 32851, too long. From 32768 bytes on, the
  // file itself is not read, so the message changes. A callsign that is not found still prints the
  // reply a run would give, with status 1.
  check({
      {"found, type S",
       "S",
       {{"WP\\0L.WP", pat}},
       {"show", "n0call"},
       0,
       found,
       "kolpar-wp: found in WP\\0L.WP (/bbs/WP/0L.WP)\n",
       {{"WP\\0L.WP", pat}}},
      {"the first of two",
       "L",
       {{"WP\\5L.WP", pat + "C~N0CALL N~Twice\r\n"}},
       {"show", "N0CALL"},
       0,
       found,
       "kolpar-wp: found in WP\\5L.WP (/bbs/WP/5L.WP)\n",
       {{"WP\\5L.WP", pat + "C~N0CALL N~Twice\r\n"}}},
      {"filed in the other type's file",
       "L",
       {{"WP\\0L.WP", pat}},
       {"show", "N0CALL"},
       1,
       "Callsign   - N0CALL sent to Q0HUB.#NRW for processing\r\n\r\n",
       "kolpar-wp: no entry of N0CALL in WP\\5L.WP (/bbs/WP/5L.WP)\n",
       {{"WP\\0L.WP", pat}}},
      {"a callsign a query never gives",
       "S",
       {},
       {"show", "QRZ"},
       1,
       "",
       "kolpar-wp: QRZ: holds no digit: a run takes such a line for an invalid one\n",
       {}},
      {"a file too big to read",
       "S",
       {{"WP\\0L.WP", std::string(32768, 'x')}},
       {"show", "N0CALL"},
       1,
       "",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP): a WP file of 32768 bytes or more: a run that looks "
       "up N0CALL ends with error 6\n",
       {{"WP\\0L.WP", std::string(32768, 'x')}}},
      // A found block is 113 bytes besides the location.
      {"the longest entry a reply holds",
       "S",
       {{"WP\\0L.WP", long_entry(32682, "\r\n")}},
       {"show", "N0CALL"},
       0,
       "Callsign   - N0CALL\r\nHome BBS   - \r\nLast on    - \r\nExpires on - \r\n"
       "Name       - \r\nZipcode    - \r\nLocation   - " +
           std::string(32654, 'x') + "\r\n\r\n",
       "kolpar-wp: found in WP\\0L.WP (/bbs/WP/0L.WP)\n",
       {{"WP\\0L.WP", long_entry(32682, "\r\n")}}},
      {"an entry line of 32766 bytes: too long for a reply",
       "S",
       {{"WP\\0L.WP", long_entry(32766, "\r\n")}},
       {"show", "N0CALL"},
       1,
       "",
       too_long_reply,
       {{"WP\\0L.WP", long_entry(32766, "\r\n")}}},
      {"an entry line of 32767 bytes without LF, the whole of a file a run reads",
       "S",
       {{"WP\\0L.WP", long_entry(32767, "")}},
       {"show", "N0CALL"},
       1,
       "",
       too_long_reply,
       {{"WP\\0L.WP", long_entry(32767, "")}}},
      {"an entry line of 32768 bytes",
       "S",
       {{"WP\\0L.WP", long_entry(32768, "\r\n")}},
       {"show", "N0CALL"},
       1,
       "",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP): a WP file of 32768 bytes or more: a run that looks "
       "up N0CALL ends with error 6\n",
       {{"WP\\0L.WP", long_entry(32768, "\r\n")}}},
  });
}

// Both commands walk all WP files, but they treat dead entries differently. list shows them with
// the reason why no run answers from them; export leaves them out without a word and still ends
// with 0. An entry that is live but cannot be written as a line of an export is named on standard
// error and makes the status 1, while the others are still exported.
TEST(WpListAndExport, ShowEveryEntryAndExportTheLiveOnes) {
  // Under type S this holds two kinds of dead entry: the second N0CALL in 0L, hidden by the first,
  // and Q1AML in 5L, which a run looks for in 0L.
  const FileMap wp = {
      {"WP\\0L.WP", "; notes\r\n" + pat + "C~N0CALL N~Twice\r\n"},
      // Tags in another order, a tag after L~, and Q~ at the end of its line.
      {"WP\\0F.WP", "C~Q3DEF Z~12345 N~Kim L~Old mill E~01/01/28\r\nC~Q4DEF N~Al Q~Q0HUB\r\n"},
      {"WP\\5L.WP", "C~Q1AML N~Grouped\r\n"},
  };
  // For Q3DEF the location takes the rest of the line, "Old mill E~01/01/28", and the E~ inside it
  // is still read as the expiry date, so the date appears twice in the export. Among the long
  // lines, 32766 bytes with CR LF can be exported, with 32738 bytes of location, while 32767 bytes
  // are refused as too long. At 32768 the entry counts as dead, so export passes over it and list
  // tells why.
  check({
      {"list",
       "S",
       wp,
       {"list"},
       0,
       "WP\\0F.WP: C~Q3DEF Z~12345 N~Kim L~Old mill E~01/01/28\n"
       "WP\\0F.WP: C~Q4DEF N~Al Q~Q0HUB\n"
       "WP\\0L.WP: C~N0CALL Q~Q0BBS O~ E~ N~Pat Z~ L~Sample town\n"
       "WP\\0L.WP: C~N0CALL N~Twice  (never answered: a run finds an earlier line of N0CALL "
       "first)\n"
       "WP\\5L.WP: C~Q1AML N~Grouped  (never answered: a run looks for Q1AML in WP\\0L.WP)\n",
       "",
       wp},
      {"export",
       "S",
       wp,
       {"export"},
       0,
       "Q3DEF\t\t\t01/01/28\tKim\t12345\tOld mill E~01/01/28\n"
       "Q4DEF\tQ0HUB\t\t\tAl\t\t\n"
       "N0CALL\tQ0BBS\t\t\tPat\t\tSample town\n",
       "",
       wp},
      {"an entry that cannot be put back",
       "S",
       {{"WP\\0F.WP", "C~Q5DEF N~A\tB\r\n"}, {"WP\\0L.WP", pat}},
       {"export"},
       1,
       "N0CALL\tQ0BBS\t\t\tPat\t\tSample town\n",
       "kolpar-wp: WP\\0F.WP (/bbs/WP/0F.WP): Q5DEF: not exported: the name holds a tab, which "
       "separates the "
       "fields of an export\n",
       {{"WP\\0F.WP", "C~Q5DEF N~A\tB\r\n"}, {"WP\\0L.WP", pat}}},
      {"a line with a blank after its C~ holds no entry",
       "S",
       {{"WP\\0Z.WP", "C~ Q7XYZ N~Bo\r\nC~Q7XYZ N~Al\r\n"}},
       {"list"},
       0,
       "WP\\0Z.WP: C~Q7XYZ N~Al\n",
       "",
       {{"WP\\0Z.WP", "C~ Q7XYZ N~Bo\r\nC~Q7XYZ N~Al\r\n"}}},
      {"list, an entry line of 32766 bytes",
       "S",
       {{"WP\\0L.WP", long_entry(32766, "\r\n")}},
       {"list"},
       0,
       "WP\\0L.WP: " + long_entry(32764, "") + "\n",
       "",
       {{"WP\\0L.WP", long_entry(32766, "\r\n")}}},
      {"list, an entry line of 32767 bytes without LF",
       "S",
       {{"WP\\0L.WP", long_entry(32767, "")}},
       {"list"},
       0,
       "WP\\0L.WP: " + long_entry(32767, "") + "\n",
       "",
       {{"WP\\0L.WP", long_entry(32767, "")}}},
      {"list, an entry line of 32768 bytes",
       "S",
       {{"WP\\0L.WP", long_entry(32768, "\r\n")}},
       {"list"},
       0,
       "WP\\0L.WP: " + long_entry(32766, "") +
           "  (never answered: the file is 32768 bytes: a run that looks into it ends with "
           "failure 6)\n",
       "",
       {{"WP\\0L.WP", long_entry(32768, "\r\n")}}},
      {"export, an entry line of 32766 bytes",
       "S",
       {{"WP\\0L.WP", long_entry(32766, "\r\n")}},
       {"export"},
       0,
       "N0CALL\t\t\t\t\t\t" + std::string(32738, 'x') + "\n",
       "",
       {{"WP\\0L.WP", long_entry(32766, "\r\n")}}},
      {"export, an entry line of 32767 bytes",
       "S",
       {{"WP\\0L.WP", long_entry(32767, "\r\n")}},
       {"export"},
       1,
       "",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP): N0CALL: not exported: the entry is too long\n",
       {{"WP\\0L.WP", long_entry(32767, "\r\n")}}},
      // Read by a run as it stands, values and all: not an entry without them.
      {"export, an entry line of 32767 bytes without LF",
       "S",
       {{"WP\\0L.WP", long_entry(32767, "")}},
       {"export"},
       1,
       "",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP): N0CALL: not exported: the entry is too long\n",
       {{"WP\\0L.WP", long_entry(32767, "")}}},
      {"export, an entry line of 32768 bytes: its file is never read, the entry never answered",
       "S",
       {{"WP\\0L.WP", long_entry(32768, "\r\n")}},
       {"export"},
       0,
       "",
       "",
       {{"WP\\0L.WP", long_entry(32768, "\r\n")}}},
  });
}

TEST(WpImport, FilesEveryEntryOrNothing) {
  // Shows what the format allows: a # line, an empty line, CR LF or LF as the line end, small
  // letters in the callsign, and fields left off the end of a line, which count as empty.
  const std::string good =
      "# callsign, home, last on, expires, name, zip, location\r\n"
      "\r\n"
      "n0call\tQ0BBS\t\t\tPat\t\tNew town\r\n"
      "Q1AML\n";
  MemoryFiles files;
  // Under type L both callsigns fall into 5L, as L and M are in the same group of second-to-last
  // characters. That is why two entries make one file.
  set_up(files, "L", {{"WP\\5L.WP", "C~Q1AML N~Old\r\n; kept\r\n"}});
  Outcome o = run(files, {"import", "-"}, good);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "imported 2 entries into 1 file, in place of 1 earlier entry\n");
  // An import replaces an entry whole: Q1AML had a name, the new line gives none, and the name is
  // gone. A replaced entry keeps its place in the file, and a new one is added at the end.
  EXPECT_EQ(wp_files(files), (FileMap{{"WP\\5L.WP",
                                       "C~Q1AML Q~ O~ E~ N~ Z~ L~\r\n; kept\r\n"
                                       "C~N0CALL Q~Q0BBS O~ E~ N~Pat Z~ L~New town\r\n"}}));

  // A write that fails part way names what was written.
  MemoryFiles failing;
  // Type S spreads the three callsigns below over 0C, 0L and 0Z, written in that order.
  set_up(failing, "S", {});
  // The last argument lets one replace through before the failure starts.
  failing.fail_on(FileOp::replace, "", 61, 1);  // the second file fails
  o = run(failing, {"import", "-"}, "Q1ABC\nN0CALL\nQ1ABZ\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "kolpar-wp: cannot write WP\\0L.WP (/bbs/WP/0L.WP): [write WP\\ 61]; the imported "
            "entries went into 1 of 3 "
            "files, the others are as they were\n");
  // The file already written is not taken back and 0Z is not tried after the failure, so the
  // message has to tell the user how far the import came.
  EXPECT_EQ(wp_files(failing), (FileMap{{"WP\\0C.WP", "C~Q1ABC Q~ O~ E~ N~ Z~ L~\r\n"}}));

  // Taken after the first import, so the refused one below runs over a database that already holds
  // entries.
  const FileMap before = wp_files(files);
  // The NUL is added as a single character, because a string built from a literal ends at the
  // first NUL in it. The m after \x01 is no hexadecimal digit, so the escape stops where it
  // should.
  const std::string bad = std::string(
                              "Q1ABC\t\t\t\tKim\r\n"
                              "QRZ\n"
                              "Q2ABC\t\t\t\tKim Doe\n"
                              "Q3ABC\t1\t2\t3\t4\t5\t6\t7\n"
                              "q1abc\t\t\t\tKim\n"
                              "Q4ABC\t\t\t\tK\x01m\n"
                              "Q4ABC\t\t\t\tKim\n"
                              "Q1ABC\n"
                              "Q5ABC\tQ0BBS\x7f\n"
                              "Q6ABC\t\t\t\t\t\tHill") +
                          '\0' + "\n";
  o = run(files, {"import", "new.txt"}, bad);
  EXPECT_EQ(o.status, 1);
  // All lines are checked before anything is written, so one import reports every refusal. A
  // callsign given more than once is reported a single time, at its second line, with all its
  // lines listed: Q1ABC at 5 for 1, 5 and 8, small letters counting as the same. A line refused
  // for another reason still counts as given, so Q4ABC is refused at 6 and again at 7.
  EXPECT_EQ(o.err,
            "kolpar-wp: new.txt:2: QRZ: holds no digit: a run takes such a line for an invalid "
            "one\n"
            "kolpar-wp: new.txt:3: Q2ABC: the name holds a blank, where a run cuts it off: only "
            "the location may hold blanks (put the words in the location)\n"
            "kolpar-wp: new.txt:4: Q3ABC: 8 fields, where an entry has 7\n"
            "kolpar-wp: new.txt:5: Q1ABC: given on lines 1, 5 and 8: an import takes each once\n"
            "kolpar-wp: new.txt:6: Q4ABC: the name holds the control byte 1: no value may hold a "
            "byte below 32, or 127\n"
            "kolpar-wp: new.txt:7: Q4ABC: given on lines 6 and 7: an import takes each once\n"
            "kolpar-wp: new.txt:9: Q5ABC: the home BBS holds the control byte 127: no value may "
            "hold a byte below 32, or 127\n"
            "kolpar-wp: new.txt:10: Q6ABC: the location holds the control byte 0: no value may "
            "hold a byte below 32, or 127\n"
            "kolpar-wp: nothing imported: 8 refusals\n");
  EXPECT_EQ(wp_files(files), before);

  // One line refused, wherever it stands, and nothing of the others is imported.
  const struct {
    const char* where;
    std::string input;
    std::string refusal;
  } single_refusals[] = {
      {"the first line", "QRZ\nQ1ABC\t\t\t\tKim\nQ2ABC\n",
       "kolpar-wp: -:1: QRZ: holds no digit: a run takes such a line for an invalid one\n"},
      {"a middle line", "Q1ABC\n# a note\nQ2ABC\t\t\t\tKim Doe\nQ3ABC\n",
       "kolpar-wp: -:3: Q2ABC: the name holds a blank, where a run cuts it off: only the location "
       "may hold blanks (put the words in the location)\n"},
      {"a last-on date the calendar does not have", "Q1ABC\t\t02/29/27\nQ2ABC\n",
       "kolpar-wp: -:1: Q1ABC: the last-on date 02/29/27 is no day of the calendar in the forms "
       "MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY, YYMMDD, YYYY-MM-DD\n"},
      {"an expiry date in none of the forms", "Q1ABC\nQ2ABC\t\t\ttomorrow\n",
       "kolpar-wp: -:2: Q2ABC: the expiry date tomorrow is no day of the calendar in the forms "
       "MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY, YYMMDD, YYYY-MM-DD: expire could never judge it\n"},
      {"the last line", "Q1ABC\nQ2ABC\nN0CALL/P\n",
       "kolpar-wp: -:3: N0CALL/P: its second-to-last character belongs to no WP file group: a "
       "run abandons the request that asks for it\n"},
  };
  for (const auto& c : single_refusals) {
    SCOPED_TRACE(c.where);
    MemoryFiles one;
    // Every input above names Q1ABC, so if a sound line were filed in spite of the refusal beside
    // it, the old name here would be gone.
    set_up(one, "S", {{"WP\\0C.WP", "C~Q1ABC N~Old\r\n"}});
    o = run(one, {"import", "-"}, c.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.refusal + "kolpar-wp: nothing imported: 1 refusal\n");
    EXPECT_EQ(wp_files(one), (FileMap{{"WP\\0C.WP", "C~Q1ABC N~Old\r\n"}}));
  }
}

// Every lookup a run makes, as the reply would show it.
std::string answers(MemoryFiles& files, const std::vector<Text>& callsigns) {
  FileSystem fs(files);
  // Read from the same files as the lookups, so each database is asked under its own file type.
  const ParmsConfig parms = read_parms(fs);
  std::string out;
  for (const Text& callsign : callsigns) {
    const LookupResult r = lookup_callsign(fs, parms, callsign);
    // The outcome is part of the text, so that a callsign not found differs from one found with
    // empty values. The bars keep a value that slipped into the next field from looking the same.
    out += callsign + ": " + std::to_string(static_cast<int>(r.outcome)) + " " + r.entry.callsign +
           "|" + r.entry.home_bbs + "|" + r.entry.last_on + "|" + r.entry.expires_on + "|" +
           r.entry.name + "|" + r.entry.zipcode + "|" + r.entry.location + "\n";
  }
  return out;
}

// The files themselves are not compared, since an import writes entries in its own tag order and
// leaves out dead entries and notes. What must hold is that each lookup gives the same outcome and
// values.
TEST(WpExportImport, ARoundTripAnswersEveryLookupAsBefore) {
  // The same files serve both types, which makes different entries live. N0CALL is answered from
  // 0L under S; under L a run looks in 5L, finds none, and must not find one after the import
  // either.
  for (const std::string type : {"S", "L"}) {
    SCOPED_TRACE(type);
    MemoryFiles old_bbs;
    // Chosen to be awkward to carry over: blanks around and inside a location, a tab after a
    // callsign, a tag inside a location, a line ended by LF alone, a callsign of one character and
    // a file without a last line end.
    set_up(old_bbs, type,
           {{"WP\\0L.WP",
             "; notes\r\nC~N0CALL Q~Q0BBS E~12/01/27 N~Pat L~  Sample  town \r\n"
             "C~N0CALL N~Twice\r\nC~Q1AML\tX N~Tab\r\n"},
            {"WP\\5L.WP", "C~Q1AML O~11/30/26 N~Grouped L~Hill Z~9 farm\r\n"},
            {"WP\\0F.WP", "C~Q3DEF Z~12345 N~Kim L~Old mill E~01/01/28 Q~X\nC~7 N~Seven\r\n"},
            {"WP\\07.WP", "C~7 N~Seven"}});
    const Outcome exported = run(old_bbs, {"export"});
    // An export that leaves out a live entry ends with 1, so this check must hold before the
    // comparison means anything. The messages are shown if it fails.
    EXPECT_EQ(exported.status, 0) << exported.err;

    MemoryFiles new_bbs;
    // The new directory has the same type as the old one and starts without WP files, so the
    // answers can come from the import alone.
    set_up(new_bbs, type, {});
    const Outcome imported = run(new_bbs, {"import", "-"}, exported.out);
    EXPECT_EQ(imported.status, 0) << imported.err;
    // Q9NONE is in neither database and keeps the answer for a missing callsign in the comparison.
    const std::vector<Text> callsigns = {"N0CALL", "Q1AML", "Q3DEF", "7", "Q9NONE"};
    EXPECT_EQ(answers(new_bbs, callsigns), answers(old_bbs, callsigns));
  }
}

// A dry run works the change out as the command does, shows it line for line, and neither
// writes nor removes a file.
TEST(WpDryRun, ShowsWhatWouldChangeInWhichFileAndWritesNothing) {
  // One entry is past its expiry date and one has none, so expire has just one to remove. The note
  // in 0L must not show up in any of the changes, as no command here touches it.
  const FileMap wp = {{"WP\\0L.WP", "C~N0CALL N~Old E~01/01/26\r\n; kept\r\n"},
                      {"WP\\0C.WP", "C~Q1ABC N~Kim\r\n"}};
  const struct {
    std::vector<std::string> arguments;
    std::string type;
    // A minus marks a line that would go and a plus one that would come, each behind the name of
    // its file. In the refile case both entries stand in files of type S while the type is L, so
    // each leaves one file and enters another with its text unchanged: Q1ABC from 0C to 1C, N0CALL
    // from 0L to 5L.
    std::string changes;  // the lines of each file
    std::string summary;  // and what it would do, both on standard output
  } cases[] = {
      {{"add", "-n", "N0CALL", "--name", "Pat"},
       "S",
       "WP\\0L.WP: - C~N0CALL N~Old E~01/01/26\nWP\\0L.WP: + C~N0CALL Q~ O~ E~ N~Pat Z~ L~\n",
       "N0CALL would be filed in WP\\0L.WP (/bbs/WP/0L.WP) in place of 1 entry; "
       "nothing written\n"},
      {{"add", "Q2ABC", "--dry-run"},
       "S",
       "WP\\0C.WP: + C~Q2ABC Q~ O~ E~ N~ Z~ L~\n",
       "Q2ABC would be filed in WP\\0C.WP (/bbs/WP/0C.WP); nothing written\n"},
      {{"remove", "N0CALL", "-n"},
       "S",
       "WP\\0L.WP: - C~N0CALL N~Old E~01/01/26\n",
       "would remove 1 entry of N0CALL from WP\\0L.WP (/bbs/WP/0L.WP); nothing "
       "written\n"},
      {{"import", "-n", "-"},
       "S",
       "WP\\0C.WP: - C~Q1ABC N~Kim\nWP\\0C.WP: + C~Q1ABC Q~ O~ E~ N~Al Z~ L~\n"
       "WP\\0L.WP: + C~Q1ABL Q~ O~ E~ N~ Z~ L~\n",
       "would import 2 entries into 2 files, in place of 1 earlier entry; nothing "
       "written\n"},
      {{"expire", "-n"},
       "S",
       "WP\\0L.WP: - C~N0CALL N~Old E~01/01/26\n",
       "would remove 1 entry expiring before 12-01-2026 from 1 file; nothing "
       "written\n"},
      {{"refile", "--dry-run"},
       "L",
       "WP\\0C.WP: - C~Q1ABC N~Kim\nWP\\0L.WP: - C~N0CALL N~Old E~01/01/26\n"
       "WP\\1C.WP: + C~Q1ABC N~Kim\nWP\\5L.WP: + C~N0CALL N~Old E~01/01/26\n",
       "would move 2 entries from 2 files into 2 files; nothing written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    MemoryFiles files;
    set_up(files, c.type, wp);
    // The input matters for the import case alone: Q1ABC replaces an entry and Q1ABL is new, hence
    // two entries and one earlier one.
    const Outcome o = run(files, c.arguments, "Q1ABC\t\t\t\tAl\nQ1ABL\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.changes + c.summary);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(wp_files(files), wp);
    // Equal contents would not show a file that was rewritten with the same bytes, so the record
    // of writes must be empty as well, and that of removals below. The files put there by set_up
    // do not count in it.
    EXPECT_EQ(files.written(), std::vector<Text>{});
    EXPECT_EQ(files.removed(), std::vector<Text>{});
  }
}

// A message names a file by its DOS name and, where the door knows another, its Linux path.
TEST(WpMessages, NameAFileWithItsPathOnlyWhereThePathSaysMore) {
  // Left empty on purpose: naming a file takes no look at whether it exists.
  MemoryFiles files;
  const struct {
    const char* what;
    std::string path;
    std::string named;
  } cases[] = {
      {"a path", "/bbs/WP/0L.WP", "WP\\0L.WP (/bbs/WP/0L.WP)"},
      {"no path", "", "WP\\0L.WP"},
      {"the path is the name", "WP\\0L.WP", "WP\\0L.WP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the path varies. The case with an empty path stands for a name that maps to none, and
    // the one where path and name are equal would otherwise print the same text twice.
    const FileNaming naming_of_case{[&](const Text&) { return c.path; }, naming.reason};
    std::ostringstream err;
    const Tool tool{files, naming_of_case, err};
    EXPECT_EQ(tool.named("WP\\0L.WP"), c.named);
  }
}

// The parser gives the bare message, without the program's name in front. Where a command has no
// use for an option, the refusal is worded by that command: list calls -n unknown, while show
// counts it as one argument too many. An empty value after = is the same as none, and a --before
// that is no date, such as month 13, is refused here, before any file is read.
TEST(WpCommandLine, RefusesWhatIsNoCommandAndAnswersHelpAndVersionAlone) {
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{}, "no command given (try --help)"},
      {{"lsit"}, "unknown command lsit (try --help)"},
      {{"--versio"}, "unknown option --versio (try --help)"},
      {{"add"}, "add takes a callsign first (try --help)"},
      {{"add", "--name", "Pat"}, "add takes a callsign first (try --help)"},
      {{"add", "N0CALL", "--nmae", "Pat"}, "unknown option --nmae (try --help)"},
      {{"add", "N0CALL", "--name"}, "--name takes a value (try --help)"},
      {{"show"}, "show takes one callsign (try --help)"},
      {{"remove", "A1", "B1"}, "remove takes one callsign (try --help)"},
      {{"import"}, "import takes one file (try --help)"},
      {{"list", "all"}, "list takes no argument (try --help)"},
      {{"--version", "x"}, "--version takes no argument (try --help)"},
      {{"list", "-n"}, "unknown option -n (try --help)"},
      {{"show", "-n", "N0CALL"}, "show takes one callsign (try --help)"},
      {{"stats", "--expired"}, "stats takes no argument (try --help)"},
      {{"refile", "all"}, "refile takes no argument (try --help)"},
      {{"expire", "--before"}, "--before takes a date (try --help)"},
      {{"expire", "--before="}, "--before takes a date (try --help)"},
      {{"expire", "--before", "13/01/26"},
       "--before takes a date as YYMMDD, MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD, not "
       "13/01/26 (try --help)"},
      {{"list", "--before", "261201"}, "--before goes with --expired (try --help)"},
      {{"export", "--expired", "--before"}, "--before takes a date (try --help)"},
      {{"add", "-n"}, "add takes a callsign first (try --help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Fresh for each case, so a message left over from the one before cannot pass for this one.
    std::string error;
    EXPECT_FALSE(parse_wp_command(c.arguments, error).has_value());
    EXPECT_EQ(error, c.error);
  }

  MemoryFiles files;  // not even PARMS.BB
  for (const char* option : {"--version", "-V"}) {
    const Outcome o = run(files, {option});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "kolpar-wp V2.12Ha\n");
  }
  for (const char* option : {"--help", "-h"}) {
    const Outcome o = run(files, {option});
    EXPECT_EQ(o.status, 0);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // help begins with the usage line without fixing the rest of it.
    EXPECT_EQ(o.out.rfind("Usage: kolpar-wp COMMAND [ARGUMENTS]\n", 0), 0u);
  }
  // Help and version must work in any directory, even one that is not set up, and leave nothing
  // behind in it.
  EXPECT_TRUE(files.names().empty());
}

}  // namespace
}  // namespace kolpar
