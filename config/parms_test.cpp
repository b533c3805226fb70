// The parameter file: content in, configuration out, on the in-memory file system; the missing
// file on a real directory.
#include "config/parms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/posix_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// An expected configuration: the defaults with the fields named.
using Field = Text ParmsConfig::*;
// Starts from the member defaults, so a case that names one field also states that the others keep
// theirs: `fwd_suffix` "?", `wp_file_type` "S" and empty text elsewhere. The comparison with a
// reading covers all fields, so a value stored in the wrong one shows up as well.
ParmsConfig config(std::initializer_list<std::pair<Field, Text>> fields) {
  ParmsConfig c;
  for (const auto& [field, value] : fields) c.*field = value;
  return c;
}
namespace f {
constexpr Field bbwpag_dir = &ParmsConfig::bbwpag_dir;
constexpr Field fwd_wp_to_bbs = &ParmsConfig::fwd_wp_to_bbs;
constexpr Field fwd_suffix = &ParmsConfig::fwd_suffix;
constexpr Field wp_file_type = &ParmsConfig::wp_file_type;
constexpr Field bb_sign = &ParmsConfig::bb_sign;
constexpr Field bb_addr = &ParmsConfig::bb_addr;
constexpr Field bb_hier_addr = &ParmsConfig::bb_hier_addr;
constexpr Field bid_sign = &ParmsConfig::bid_sign;
constexpr Field msg_file = &ParmsConfig::msg_file;
constexpr Field msg_dir = &ParmsConfig::msg_dir;
constexpr Field send_wp_to_bbs = &ParmsConfig::send_wp_to_bbs;
}  // namespace f

// The host's eight counted lines, as a host BBS writes them.
const std::string host_lines =
    "BB_SIGN=Q0ABC\r\n"
    "BB_ADDR=Q0ABC.#REG.XX.USA\r\n"
    "BB_HIER_ADDR=.#REG.XX.USA.NA\r\n"
    "BID_SIGN=Q0A\r\n"
    "H_LOOKUP_FILE=C:\\BB\\H.DAT\r\n"
    "MSG_FILE=C:\\BB\\MSGS.DAT\r\n"
    "MSG_DIR=C:\\BB\\MSG\\\r\n"
    "SEND_WP_TO_BBS=q0wp.#reg.xx wp\r\n";
// Kept apart from `host_lines` because their place decides their effect: put before the host's
// lines they are read, put after them they lie past the eighth counted line and change nothing.
const std::string own_lines =
    ";BBWPAG_DIR=C:\\BB\\WP\\\r\n"
    ";FWD_WP_TO_BBS=Q1BBS\r\n"
    ";WP_FILE_TYPE=L\r\n";

// What `host_lines` alone must give. The eighth line, "q0wp.#reg.xx wp", is upper-cased and kept
// whole in `send_wp_to_bbs`, then split at its blank into forward-to "Q0WP.#REG.XX" and suffix
// "WP". H_LOOKUP_FILE has no field here, though it counts as one of the eight; BB_HIER_ADDR has
// lost its leading dot.
const ParmsConfig host_config = config({
    {f::fwd_wp_to_bbs, "Q0WP.#REG.XX"},
    {f::fwd_suffix, "WP"},
    {f::bb_sign, "Q0ABC"},
    {f::bb_addr, "Q0ABC.#REG.XX.USA"},
    {f::bb_hier_addr, "#REG.XX.USA.NA"},
    {f::bid_sign, "Q0A"},
    {f::msg_file, "C:\\BB\\MSGS.DAT"},
    {f::msg_dir, "C:\\BB\\MSG\\"},
    {f::send_wp_to_bbs, "Q0WP.#REG.XX WP"},
});

// Works on a copy, so `host_config` stays as it is for the cases that follow. The fields given
// replace those of the base; an expectation that must return to a default has to say so, as with
// `fwd_suffix` "?".
ParmsConfig changed(ParmsConfig c, std::initializer_list<std::pair<Field, Text>> fields) {
  for (const auto& [field, value] : fields) c.*field = value;
  return c;
}

// The forward-to values derived from a SEND_WP_TO_BBS line alone.
ParmsConfig forward_from(const Text& send, const Text& fwd, const Text& suffix) {
  // The host's value stays whole beside the two parts derived from it, so a split that also
  // shortened `send_wp_to_bbs` would fail the case.
  return config({{f::fwd_wp_to_bbs, fwd}, {f::fwd_suffix, suffix}, {f::send_wp_to_bbs, send}});
}

struct ParmsCase {
  const char* name;
  std::string content;
  ParmsConfig expected;
};

// Each case writes one content, reads it once and compares the whole configuration. A new rule of
// the reading needs just a new row.
TEST(ReadParms, GivesTheConfigurationThatTheFileHolds) {
  // 26 + 26 + 18 letters, ten more than the limit of 60. They are upper case already, so nothing
  // but the cut can change them. With five blanks in front the blanks use up part of the 60, and
  // 55 letters are left.
  const std::string letters70 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQR";
  // Two rows need counting. With BB_SIGN given twice, the extra line is the first counted one, so
  // MSG_DIR becomes the eighth and SEND_WP_TO_BBS is not reached; BB_SIGN still ends as the later
  // "Q0ABC". In the suffix row the split takes the first of two blanks, and the 19 characters
  // after it are one blank and A to R, which leaves 18 letters. When adding rows with "\x82" or
  // "\x1a", let no hexadecimal digit follow directly, since C++ would draw it into the escape.
  const std::vector<ParmsCase> cases = {
      {"empty file: defaults", "", {}},
      {"own settings after the eighth counted line are never read", host_lines + own_lines,
       host_config},
      {"own settings before the counted lines take effect", own_lines + host_lines,
       changed(host_config, {{f::bbwpag_dir, "C:\\BB\\WP\\"},
                             {f::fwd_wp_to_bbs, "Q1BBS"},
                             {f::fwd_suffix, "?"},
                             {f::wp_file_type, "L"}})},
      {"a counted key twice stops the reading before the last key",
       "BB_SIGN=Q9OLD\r\n" + host_lines,
       changed(host_config,
               {{f::send_wp_to_bbs, ""}, {f::fwd_wp_to_bbs, ""}, {f::fwd_suffix, "?"}})},
      {"a later line of an uncounted key replaces the earlier value",
       ";BBWPAG_DIR=A\\\r\n;BBWPAG_DIR=B\\\r\n", config({{f::bbwpag_dir, "B\\"}})},
      {"leading blanks, lower case and blanks around the equals sign",
       "   msg_dir = c:\\bb\\msg\\\r\n", config({{f::msg_dir, "C:\\BB\\MSG\\"}})},
      {"the key is a prefix test", "BB_SIGNATURE=X\r\n", config({{f::bb_sign, "X"}})},
      {"a tab before the key is no blank: the line is skipped", "\tBB_SIGN=X\r\n", {}},
      {"lines that match no key are skipped", "; comment\r\nX=1\r\n\r\nBID_SIGN=Q0A\r\n",
       config({{f::bid_sign, "Q0A"}})},
      {"a key without equals sign takes the whole line", "MSG_DIR\r\n",
       config({{f::msg_dir, "MSG_DIR"}})},
      {"no equals sign, more after the key", "bb_sign q0abc\r\n",
       config({{f::bb_sign, "BB_SIGN Q0ABC"}})},
      {"only the first equals sign separates", "MSG_FILE=A=B\r\n", config({{f::msg_file, "A=B"}})},
      {"60 characters after the equals sign", "BB_SIGN=" + letters70 + "\r\n",
       config({{f::bb_sign, letters70.substr(0, 60)}})},
      {"the 60 include leading blanks", "BB_SIGN=     " + letters70 + "\r\n",
       config({{f::bb_sign, letters70.substr(0, 55)}})},
      {"blanks inside a value stay", "BB_SIGN=Q0ABC ; comment  \r\n",
       config({{f::bb_sign, "Q0ABC ; COMMENT"}})},
      {"only letters a to z are upper-cased", "BB_SIGN=q0\x82x{\r\n",
       config({{f::bb_sign, "Q0\x82X{"}})},
      {"one leading dot is removed", "BB_HIER_ADDR=..#REG\r\n",
       config({{f::bb_hier_addr, ".#REG"}})},
      {"the dot is looked for after the blanks", "BB_HIER_ADDR=  .#REG  \r\n",
       config({{f::bb_hier_addr, "#REG"}})},
      {"only the dot itself is removed", "BB_HIER_ADDR=. #REG\r\n",
       config({{f::bb_hier_addr, " #REG"}})},
      {"a dot further on stays", "BB_HIER_ADDR=#REG.XX\r\n",
       config({{f::bb_hier_addr, "#REG.XX"}})},
      {"file type: the first character after the blanks", ";WP_FILE_TYPE=   large\r\n",
       config({{f::wp_file_type, "L"}})},
      {"file type: nothing after the equals sign is the empty text", ";WP_FILE_TYPE=\r\n",
       config({{f::wp_file_type, ""}})},
      {"file type: a letter beyond the 60 characters is cut away",
       ";WP_FILE_TYPE=" + std::string(60, ' ') + "S\r\n", config({{f::wp_file_type, ""}})},
      {"file type without equals sign is its first character", ";WP_FILE_TYPE\r\n",
       config({{f::wp_file_type, ";"}})},
      {"forward-to without dot or blank", "SEND_WP_TO_BBS=Q0BBS\r\n",
       forward_from("Q0BBS", "Q0BBS", "?")},
      {"forward-to split at the blank after the dot", "SEND_WP_TO_BBS=Q0BBS.#REG.XX WP\r\n",
       forward_from("Q0BBS.#REG.XX WP", "Q0BBS.#REG.XX", "WP")},
      {"forward-to with a blank but no dot is not split", "SEND_WP_TO_BBS=Q0BBS WP\r\n",
       forward_from("Q0BBS WP", "Q0BBS WP", "?")},
      {"forward-to whose dot follows its blank", "SEND_WP_TO_BBS=Q0BBS WP.X\r\n",
       forward_from("Q0BBS WP.X", "Q0BBS WP.X", "?")},
      {"forward-to with a dot but no blank", "SEND_WP_TO_BBS=Q0BBS.#REG\r\n",
       forward_from("Q0BBS.#REG", "Q0BBS.#REG", "?")},
      {"forward-to suffix: 19 characters, then blanks removed",
       "SEND_WP_TO_BBS=Q0BBS.#REG  ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n",
       forward_from("Q0BBS.#REG  ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Q0BBS.#REG", "ABCDEFGHIJKLMNOPQR")},
      {"forward-to suffix of blanks only becomes the question mark",
       "SEND_WP_TO_BBS=Q0BBS.#REG \r\n;FWD_WP_TO_BBS=Q1.X" + std::string(25, ' ') + "Y\r\n",
       config(
           {{f::fwd_wp_to_bbs, "Q1.X"}, {f::fwd_suffix, "?"}, {f::send_wp_to_bbs, "Q0BBS.#REG"}})},
      {"own forward-to wins over the host's", ";FWD_WP_TO_BBS=q1bbs.#reg r\r\n" + host_lines,
       changed(host_config, {{f::fwd_wp_to_bbs, "Q1BBS.#REG"}, {f::fwd_suffix, "R"}})},
      {"an empty own forward-to takes the host's", ";FWD_WP_TO_BBS=\r\n" + host_lines, host_config},
      {"a last line without line end is read", "MSG_DIR=D\\", config({{f::msg_dir, "D\\"}})},
      {"the end-of-file mark ends the reading", "BB_SIGN=A\r\n\x1aMSG_DIR=B\r\n",
       config({{f::bb_sign, "A"}})},
      {"an LF after the end-of-file mark is never read", "BB_SIGN=A\r\n\x1aX\nY\n",
       config({{f::bb_sign, "A"}})},
      {"a CR alone ends a line", "BB_SIGN=A\rMSG_DIR=B\r",
       config({{f::bb_sign, "A"}, {f::msg_dir, "B"}})},
  };
  for (const ParmsCase& c : cases) {
    // The checks below stand on the same lines for all rows; the trace puts the row's name into a
    // failure message.
    SCOPED_TRACE(c.name);
    MemoryFiles os;
    os.put("PARMS.BB", c.content);
    // The file system works through `os`, and its destructor closes through it whatever is still
    // open, so `os` has to be declared first and outlive it.
    FileSystem fs(os);
    // Must come before the opening in write mode below, which empties a file that has content.
    EXPECT_EQ(read_parms(fs), c.expected);
    // The file was closed: it can be opened for writing again, which an open file would refuse.
    EXPECT_EQ(failure_code([&] { fs.close_file(fs.open_file("PARMS.BB", FileMode::write)); }), 0);
  }
}

TEST(ReadParms, MissingFileFailsWithFileNotFound) {
  testing::ScratchDir dir;
  PosixFiles os;
  FileSystem fs(os);
  EXPECT_EQ(failure_code([&] { read_parms(fs); }), failure::file_not_found);
  // A failed reading must not create the file either: an empty "PARMS.BB" is read as all defaults,
  // so the next run would go on with those instead of failing with 53.
  EXPECT_FALSE(testing::file_exists(dir.path() + "PARMS.BB"));
}

TEST(ReadParms, ReadFailureGoesToTheCaller) {
  MemoryFiles os;
  os.put("PARMS.BB", host_lines);
  // The 57 must arrive unchanged. Turned into 53 it would look like a missing or refused file,
  // which is what that number stands for in `read_parms`.
  os.fail_on(FileOp::read, "PARMS.BB", failure::device_io_error);
  FileSystem fs(os);
  EXPECT_EQ(failure_code([&] { read_parms(fs); }), failure::device_io_error);
}

TEST(TraceParms, ReadsAsARunAndReportsTheLinesARunNeverReads) {
  // The value past the stop is too long for a text: a run never reads it, so it fails nothing.
  const std::string too_long = "MSG_DIR=" + std::string(40000, 'X') + "\r\n";
  MemoryFiles os;
  os.put("PARMS.BB", "BB_SIGN=Q9OLD\r\n; remark\r\n" + host_lines + ";WP_FILE_TYPE=L\r\n" +
                         too_long + ";BBWPAG_DIR=NEVER\\\r\n");
  FileSystem fs(os);
  const ParmsReading reading = trace_parms(fs);
  EXPECT_EQ(reading.config,
            changed(host_config,
                    {{f::send_wp_to_bbs, ""}, {f::fwd_wp_to_bbs, ""}, {f::fwd_suffix, "?"}}));
  EXPECT_EQ(reading.stop_line, 9);
  struct Seen {
    int number;
    const char* key;
    bool read;
    const char* value;
  };
  const Seen expected[] = {
      {1, "BB_SIGN", true, "Q9OLD"},         {3, "BB_SIGN", true, "Q0ABC"},
      {9, "MSG_DIR", true, "C:\\BB\\MSG\\"}, {10, "SEND_WP_TO_BBS", false, "Q0WP.#REG.XX WP"},
      {11, ";WP_FILE_TYPE", false, "L"},
  };
  ASSERT_EQ(reading.lines.size(), 10u);  // every key line up to the one that cannot be read
  for (const Seen& e : expected) {
    const auto line = std::find_if(reading.lines.begin(), reading.lines.end(),
                                   [&](const ParmsLine& l) { return l.number == e.number; });
    // Has to stop the test, as the checks below go through the iterator.
    ASSERT_NE(line, reading.lines.end()) << e.number;
    EXPECT_EQ(line->key, e.key) << e.number;
    EXPECT_EQ(line->read, e.read) << e.number;
    EXPECT_EQ(line->value, e.value) << e.number;
    EXPECT_FALSE(line->cut) << e.number;
  }
  // The file was closed.
  EXPECT_EQ(failure_code([&] { fs.close_file(fs.open_file("PARMS.BB", FileMode::write)); }), 0);
}

// The limit counts characters after the equals sign, blanks included. Ten letters and 60 blanks
// lose ten blanks, which trimming would have removed anyway, so that is no cut. After 55 blanks
// just "Q0ABC" of "Q0ABCDE" fits; the lost "DE" is one.
TEST(TraceParms, TellsWhichValuesTheCutChanges) {
  const struct {
    std::string line;
    bool cut;
  } cases[] = {
      {"BB_SIGN=" + std::string(60, 'A'), false},
      {"BB_SIGN=" + std::string(61, 'A'), true},
      {"BB_SIGN=" + std::string(10, 'A') + std::string(60, ' '), false},
      {"BB_SIGN=" + std::string(55, ' ') + "Q0ABCDE", true},
  };
  for (const auto& c : cases) {
    MemoryFiles os;
    os.put("PARMS.BB", c.line + "\r\n");
    FileSystem fs(os);
    const ParmsReading reading = trace_parms(fs);
    // A fatal check, because the next line takes the first element.
    ASSERT_EQ(reading.lines.size(), 1u);
    EXPECT_EQ(reading.lines[0].cut, c.cut) << c.line;
  }
}

}  // namespace
}  // namespace kolpar

namespace kolpar {
namespace {

// Facts made by hand let the judging be tested without a file and without being root. The defaults
// describe the ordinary case, a regular file of one link; `mode` is given as octal permission
// bits.
FileFacts parms_file(std::uint32_t owner, std::uint32_t mode, std::uint64_t links = 1,
                     FileFacts::Kind kind = FileFacts::Kind::regular) {
  FileFacts file;
  file.kind = kind;
  file.owner = owner;
  file.group = 300;
  file.mode = mode;
  file.links = links;
  return file;
}

// Root is uid 0; the BBS's (the directory's owner) 1000, Kolpar's own user 1001, a member of
// the BBS's group 1002.
ParmsAccounts accounts_for(std::uint32_t run_user, std::uint32_t owner) {
  ParmsAccounts accounts;
  accounts.run_user = run_user;
  accounts.directory_owner = 1000;
  // `owner` has to be the owner in the facts being judged, or the reason would name somebody else
  // than the number that was refused.
  accounts.owner_name = owner == 0 ? "root" : "user" + std::to_string(owner);
  accounts.group_name = "bbs";
  // Differs on purpose from "user1000", the name this helper gives a file owned by the same
  // number: a mend that says "chown host" is thereby seen to use the directory's owner and not the
  // file's.
  accounts.directory_owner_name = "host";
  // Lower case, unlike the default "PARMS.BB", so the mending commands show whether they use the
  // name on disk.
  accounts.file_name = "parms.bb";
  return accounts;
}

TEST(ParmsTrust, TakesOnlyWhatNobodyButTheTrustedCouldHaveWritten) {
  using Kind = FileFacts::Kind;
  // `reason` serves twice: as the expected words and, when empty, as the sign that the file is
  // taken.
  struct TrustCase {
    const char* name;
    std::uint32_t run_user;
    FileFacts file;
    const char* reason;  // empty: taken
    const char* note;
  };
  // The same facts are judged differently by who runs: owner 1000 is taken under user 1001 and
  // refused under root, and mode 0664 gives a note under user 1000 but a refusal under root. The
  // directory row has two links as well, yet its reason speaks of the kind, so the kind has to be
  // judged before the links.
  const std::vector<TrustCase> cases = {
      {"root's under root", 0, parms_file(0, 0644), "", ""},
      {"root's under another user", 1001, parms_file(0, 0644), "", ""},
      {"the run's own", 1001, parms_file(1001, 0600), "", ""},
      {"the directory's owner's, run as another user", 1001, parms_file(1000, 0644), "", ""},
      {"group-writable under a user is taken with a note", 1000, parms_file(1000, 0664), "",
       "writable by group bbs: its members say where a run writes; a root run refuses it"},
      {"a group member's under a user", 1001, parms_file(1002, 0644),
       "owned by user1002, not by root, the run's user or the directory's owner", ""},
      {"the directory's owner's under root", 0, parms_file(1000, 0644),
       "owned by user1000, not by root: a root run would write where its owner says; run Kolpar "
       "as the BBS's user",
       ""},
      {"group-writable under root", 0, parms_file(0, 0664),
       "writable by group bbs: a root run would write where they say; run Kolpar as the BBS's "
       "user",
       ""},
      {"writable by others under root", 0, parms_file(0, 0646),
       "writable by others: anybody could say where a run writes", ""},
      {"writable by others under a user", 1000, parms_file(1000, 0602),
       "writable by others: anybody could say where a run writes", ""},
      {"two links", 1000, parms_file(1000, 0644, 2),
       "a file of 2 links: it can be changed through another name", ""},
      {"two links of root's under root", 0, parms_file(0, 0600, 2),
       "a file of 2 links: it can be changed through another name", ""},
      {"a directory", 1000, parms_file(1000, 0755, 2, Kind::directory),
       "a directory, not a regular file", ""},
      {"a FIFO", 0, parms_file(0, 0600, 1, Kind::other),
       "a FIFO, socket or device, not a regular file", ""},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParmsTrust trust = judge_parms_trust(c.file, accounts_for(c.run_user, c.file.owner));
    EXPECT_EQ(trust.taken, std::string(c.reason).empty());
    EXPECT_EQ(trust.reason, c.reason);
    EXPECT_EQ(trust.note, c.note);
    // A refusal must tell the sysop what to do about it, and a file that is taken, even with a
    // note, must offer no mend.
    EXPECT_EQ(trust.mend.empty(), trust.taken);
  }
}

TEST(ParmsTrust, TheMendNamesTheFileAsItIsOnDisk) {
  // The owner to change to depends on the run: the directory's owner under a user, root under
  // root. Mode 0666 lets the group write too, but under a user that alone is no refusal, so the
  // mend takes away just the others' bit.
  const struct {
    const char* name;
    std::uint32_t run_user;
    FileFacts file;
    const char* mend;
  } cases[] = {
      {"another's under a user", 1001, parms_file(1002, 0644),
       "if its settings are yours, chown host parms.bb"},
      {"another's under root", 0, parms_file(1000, 0644),
       "run Kolpar as the BBS's user, or, if its settings are yours, chown root parms.bb"},
      {"group-writable under root", 0, parms_file(0, 0660),
       "run Kolpar as the BBS's user, or chmod g-w parms.bb"},
      {"writable by others", 1000, parms_file(1000, 0666), "chmod o-w parms.bb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_parms_trust(c.file, accounts_for(c.run_user, c.file.owner)).mend, c.mend);
  }
  // This refusal comes from the file's content, not from its facts, so it needs the line and the
  // name and no accounts.
  const ParmsTrust lf = refuse_line_feed(3, "parms.bb");
  EXPECT_FALSE(lf.taken);
  EXPECT_EQ(lf.line, 3);
  EXPECT_EQ(lf.reason,
            "line 3 ends in LF alone, where CR LF is needed: convert it with "
            "sed -i 's/\\r*$/\\r/' parms.bb, or unix2dos parms.bb");
  // The sysop sees single backslashes. The command replaces whatever CRs end a line, none
  // included, by one CR, so lines that already end in CR LF stay as they are and a second
  // conversion does no harm.
  EXPECT_EQ(lf.mend, "sed -i 's/\\r*$/\\r/' parms.bb, or unix2dos parms.bb");
}

TEST(ParmsTrust, FindsTheFirstLineEndingInLfAloneBeforeTheEndOfFileMark) {
  const struct {
    const char* name;
    std::string content;
    int line;
  } cases[] = {
      {"CR LF throughout", "A\r\nB\r\n", 0},
      {"the first line", "A\nB\r\n", 1},
      {"the third line, after CR LF and CR alone", "A\r\nB\rC\nD\r\n", 3},
      {"an LF that starts the file", "\nA\r\n", 1},
      {"an LF after an LF", "A\r\n\n", 2},
      {"past the end-of-file mark", "A\r\n\x1a\nB\n", 0},
      {"a last line without any end", "A\r\nB", 0},
      {"CR LF split across a part boundary", std::string(65535, 'x') + "\r\nB\r\n", 0},
      {"LF alone in the second part", std::string(65540, 'x') + "\r\nB\nC", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles os;
    os.put("PARMS.BB", c.content);
    FileSystem fs(os);
    const FileHandle f = fs.open_file("PARMS.BB", FileMode::read);
    // Runs on a handle that has read nothing yet, so the reading after it shows whether the search
    // disturbed the position.
    EXPECT_EQ(lone_line_feed_line(fs, f), c.line);
    // The file's own reading has not moved.
    if (c.content.size() < 100) {
      // The first line runs up to the first CR or byte 26; an LF without a CR belongs to it, so
      // "A\nB\r\n" gives "A\nB". The long rows are left out because their first line is beyond the
      // limit of `read_line`, which would fail.
      EXPECT_EQ(fs.read_line(f), c.content.substr(0, c.content.find_first_of("\r\x1a")));
    }
    fs.close_file(f);
  }
}

TEST(ReadParms, ARefusedFileFailsAsOneNotThereAndTheTraceTellsWhy) {
  const struct {
    const char* name;
    std::string content;
    bool foreign;
    std::uint64_t links;
    std::uint32_t mode;
    const char* reason;
  } cases[] = {
      {"an LF alone on line 2", "BB_SIGN=A\r\nMSG_DIR=B\nBID_SIGN=C\r\n", false, 1, 0600,
       "line 2 ends in LF alone, where CR LF is needed: convert it with sed -i 's/\\r*$/\\r/' "
       "PARMS.BB, or unix2dos PARMS.BB"},
      {"an LF alone after the eighth counted line", host_lines + "X\n", false, 1, 0600,
       "line 9 ends in LF alone, where CR LF is needed: convert it with sed -i 's/\\r*$/\\r/' "
       "PARMS.BB, or unix2dos PARMS.BB"},
      {"another user's", host_lines, true, 1, 0600,
       "owned by 1000, not by root, the run's user or the directory's owner"},
      {"two links", host_lines, false, 2, 0600,
       "a file of 2 links: it can be changed through another name"},
      {"writable by others", host_lines, false, 1, 0666,
       "writable by others: anybody could say where a run writes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles os;
    os.put("PARMS.BB", c.content);
    // Set after the content is in place and before the first reading, since both readings below
    // judge the file by these facts.
    os.set_facts("PARMS.BB", !c.foreign, c.links, c.mode);
    FileSystem fs(os);
    // Caught here by hand because the number alone is not enough: the file's name and the reason
    // carried by the failure are checked too.
    try {
      read_parms(fs);
      // Without this a file wrongly taken would skip the catch block and its checks unnoticed. It
      // does not end the test, so the trace below is still checked.
      ADD_FAILURE() << "read_parms took it";
    } catch (const Failure& failed) {
      // A missing file has the same number, so policies treat both alike; the reason is what tells
      // a refusal apart.
      EXPECT_EQ(failed.code(), failure::file_not_found);
      EXPECT_EQ(failed.file().name, "PARMS.BB");
      EXPECT_EQ(failed.file().reason, c.reason);
    }
    // The same refusal must come back as a result and not as an exception. Using the same file
    // system also shows that the failed `read_parms` left nothing open that hinders another
    // reading.
    const ParmsReading reading = trace_parms(fs);
    EXPECT_FALSE(reading.trust.taken);
    EXPECT_EQ(reading.trust.reason, c.reason);
    EXPECT_TRUE(reading.lines.empty());
    // Empty here means the defaults, with "?" and "S" in place, so nothing of the refused content,
    // not even the lines before the bad one, may have been stored.
    EXPECT_EQ(reading.config, ParmsConfig{});
    // Closed again: it can be opened for writing, which an open file would refuse.
    EXPECT_EQ(failure_code([&] { fs.close_file(fs.open_file("PARMS.BB", FileMode::write)); }), 0);
  }
}

}  // namespace
}  // namespace kolpar
