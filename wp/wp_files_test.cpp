// The white-pages lookup: group digits and file names, the entry fields, short and oversized
// files, openings that fail, and callsigns that must not name a file.
#include "wp/wp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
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

// Passes everything on to the files beneath and notes every name that reaches the door, so a
// test can see which files a lookup opened, created, matched or removed.
class NameLog : public testing::ForwardingFiles {
 public:
  // The overrides are calls that carry a file name. Each notes the name before passing the call
  // on, so an attempt that fails is in the log too.
  explicit NameLog(Files& inner) : ForwardingFiles(inner) {}
  int open(const Text& name, Access access, bool create) override {
    names.push_back(name);
    if (create) creating_opens.push_back(name);
    return ForwardingFiles::open(name, access, create);
  }
  std::vector<Text> matching_names(const Text& name) override {
    names.push_back(name);
    return ForwardingFiles::matching_names(name);
  }
  FileIdentity identity_of(const Text& name) override {
    names.push_back(name);
    return ForwardingFiles::identity_of(name);
  }
  void remove(const Text& name) override {
    names.push_back(name);
    ForwardingFiles::remove(name);
  }
  void replace(const Text& from, const Text& to, bool sync_directory) override {
    names.push_back(from);
    names.push_back(to);
    ForwardingFiles::replace(from, to, sync_directory);
  }
  ReplaceTarget replace_target(const Text& name) override {
    names.push_back(name);
    return ForwardingFiles::replace_target(name);
  }
  std::optional<int> create_new(const Text& name) override {
    names.push_back(name);
    creating_opens.push_back(name);
    return ForwardingFiles::create_new(name);
  }
  // An empty name is left out: in the log it would fail the length check of WpFixture::lookup.
  void set_attributes(int handle, const Text& like) override {
    if (!like.empty()) names.push_back(like);
    ForwardingFiles::set_attributes(handle, like);
  }
  FileFacts facts(const Text& name) override {
    names.push_back(name);
    return ForwardingFiles::facts(name);
  }

  // In the order of the calls. WpFixture::lookup clears this list first, so front() is the first
  // name the latest lookup used.
  std::vector<Text> names;
  std::vector<Text> creating_opens;  // openings that would have created a missing file
};

const Text wp_dir = "C:\\WP\\";

// A WP directory in memory. Every lookup made through it checks that no file outside the WP
// directory was touched, that no opening could create a file and that nothing was left open.
struct WpFixture {
  // The order of these members matters: the log is built over the files and the file system over
  // the log, and members are constructed in the order of their declaration.
  MemoryFiles files;
  NameLog log{files};
  FileSystem fs{log};
  ParmsConfig parms;

  // The directory has to exist: a missing file in it means not found, while a missing directory
  // refuses the lookup. The file type keeps its default, under which N0CALL is looked for in
  // 0L.WP.
  WpFixture() {
    parms.bbwpag_dir = wp_dir;
    files.make_directory("C:\\WP");
  }

  // A Failure thrown by lookup_callsign leaves before the checks below, which is why
  // WholeTextLimit asks for open_count itself after the failure it expects.
  LookupResult lookup(const Text& callsign) {
    log.names.clear();
    LookupResult result = lookup_callsign(fs, parms, callsign);
    for (const Text& name : log.names) {
      // Five characters follow the directory: the digit, the last character and ".WP", so
      // C:\WP\0L.WP has 11 in all.
      EXPECT_EQ(name.size(), wp_dir.size() + 5) << name;
      EXPECT_EQ(name.substr(0, wp_dir.size()), wp_dir) << name;
      EXPECT_EQ(name.substr(name.size() - 3), ".WP") << name;
    }
    EXPECT_EQ(log.creating_opens, std::vector<Text>{});
    EXPECT_EQ(files.open_count(), 0);
    return result;
  }
};

TEST(WpGroupDigitTest, SecondToLastCharacterChoosesTheGroup) {
  struct Row {
    char character;
    char digit;  // '-' for no row: the request is abandoned
  };
  // The rows hold the ends of the table's ranges and characters just outside them: "/" and ":"
  // enclose the digits, "@" comes right before A. The last range runs from X (88) to z (122), so
  // "[", "`" and the lower-case letters fall into group 9, and "{" (123) has no group.
  const Row rows[] = {
      {'\0', '-'}, {' ', '-'}, {'/', '-'}, {'0', '0'},    {'9', '0'},    {':', '-'},    {'@', '-'},
      {'A', '1'},  {'B', '1'}, {'C', '2'}, {'E', '2'},    {'F', '3'},    {'H', '3'},    {'I', '4'},
      {'K', '4'},  {'L', '5'}, {'N', '5'}, {'O', '6'},    {'Q', '6'},    {'R', '7'},    {'T', '7'},
      {'U', '8'},  {'W', '8'}, {'X', '9'}, {'Z', '9'},    {'[', '9'},    {'`', '9'},    {'a', '9'},
      {'z', '9'},  {'{', '-'}, {'~', '-'}, {'\x7f', '-'}, {'\x80', '-'}, {'\xff', '-'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "character code " << int(static_cast<unsigned char>(row.character)));
    // As the second-to-last of two characters, and as a callsign of its own.
    for (const Text& callsign : {Text(1, row.character) + "1", Text(1, row.character)}) {
      // Only the exact text "S" puts callsigns in group 0; "s", "X" and the empty type use the
      // table. A character without a row has no digit under "S" either, because the row is looked
      // for first.
      for (const char* type : {"L", "", "X", "s", "S"}) {
        SCOPED_TRACE(::testing::Message() << "type '" << type << "', length " << callsign.size());
        ParmsConfig parms;
        parms.wp_file_type = type;
        const std::optional<char> digit = wp_group_digit(callsign, parms);
        if (row.digit == '-') {
          EXPECT_FALSE(digit.has_value());
        } else {
          ASSERT_TRUE(digit.has_value());
          EXPECT_EQ(*digit, Text(type) == "S" ? '0' : row.digit);
        }
      }
    }
  }
}

TEST(WpFileNameTest, DirectoryDigitLastCharacterAndType) {
  struct Row {
    const char* label;
    Text callsign;
    Text dir;
    Text type;
    std::optional<Text> name;
  };
  // K1ABC has B second to last, which is group 1, and ends in C, hence 1C.WP. The two slash rows
  // fail at different steps: in N0CALL/P the slash has no group, whereas N0CALL/ has group 0 and
  // is turned down for its last character. A byte above 127, such as \xe9, is taken.
  const Row rows[] = {
      {"type S puts all in group 0", "N0CALL", wp_dir, "S", "C:\\WP\\0L.WP"},
      {"other type uses the table", "N0CALL", wp_dir, "L", "C:\\WP\\5L.WP"},
      {"empty type uses the table", "K1ABC", wp_dir, "", "C:\\WP\\1C.WP"},
      {"one character is its own group", "7", wp_dir, "L", "C:\\WP\\07.WP"},
      {"digit before the last", "KA9B12", wp_dir, "L", "C:\\WP\\02.WP"},
      {"empty directory: current one", "N0CALL", "", "S", "0L.WP"},
      {"slash second to last abandons", "N0CALL/P", wp_dir, "S", std::nullopt},
      {"slash last names no file", "N0CALL/", wp_dir, "S", std::nullopt},
      {"backslash last names no file", "N0CALL\\", wp_dir, "L", std::nullopt},
      {"empty callsign", "", wp_dir, "S", std::nullopt},
      {"dash is a name character", "N0CALL-", wp_dir, "L", "C:\\WP\\5-.WP"},
      {"high byte is a name character", "N0CAL\xe9", wp_dir, "S", "C:\\WP\\0\xe9.WP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ParmsConfig parms;
    parms.bbwpag_dir = row.dir;
    parms.wp_file_type = row.type;
    EXPECT_EQ(wp_file_name(row.callsign, parms), row.name);
  }
}

TEST(LookupCallsignTest, EntryFieldsFromTheFirstMatch) {
  struct Row {
    const char* label;
    Text content;  // of 0L.WP
    Text callsign;
    LookupOutcome outcome;
    // Filled by position: callsign, home BBS, last on, expires on, name, zipcode, location. It
    // stays empty for rows that are not found.
    WpEntry entry;
  };
  const Text call = "N0CALL";
  // The pattern is "C~N0CALL " with its blank, so a CR, a tab or the end of the file behind the
  // callsign gives no match. The entry then runs from that C~ to the next LF, and each tag is
  // looked for from the start of that text: "N~JOEZ~X Z~55401" gives zipcode X, since the first Z~
  // is inside the name. "N0 CALL" matches as a whole, but its callsign field is cut at the inner
  // blank to N0.
  const Row rows[] = {
      {"every tag, CR LF line end",
       "C~N0CALL Q~N0BBS.#MN.USA O~010195 E~010196 N~JOE Z~55401 L~MINNEAPOLIS, MN\r\n",
       call,
       LookupOutcome::found,
       {call, "N0BBS.#MN.USA", "010195", "010196", "JOE", "55401", "MINNEAPOLIS, MN"}},
      {"home BBS last on its line keeps the CR",
       "C~N0CALL N~JOE Q~N0BBS\r\n",
       call,
       LookupOutcome::found,
       {call, "N0BBS\r", "", "", "JOE", "", ""}},
      {"last on loses the CR",
       "C~N0CALL O~010195\r\n",
       call,
       LookupOutcome::found,
       {call, "", "010195", "", "", "", ""}},
      {"expires on loses the CR",
       "C~N0CALL E~010196\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "010196", "", "", ""}},
      {"name loses the CR",
       "C~N0CALL N~JOE\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "JOE", "", ""}},
      {"zipcode loses the CR",
       "C~N0CALL Z~55401\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "", "55401", ""}},
      {"location keeps its inner blanks",
       "C~N0CALL L~ST PAUL  MN   \r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "", "", "ST PAUL  MN"}},
      {"tags after the location",
       "C~N0CALL L~ST PAUL N~JOE Z~55101\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "JOE", "55101", "ST PAUL N~JOE Z~55101"}},
      {"tags before C~ are not seen",
       "N~OTHER Q~X C~N0CALL O~1\r\n",
       call,
       LookupOutcome::found,
       {call, "", "1", "", "", "", ""}},
      {"tag inside an earlier value",
       "C~N0CALL N~JOEZ~X Z~55401\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "JOEZ~X", "X", ""}},
      {"no tag but C~",
       "C~N0CALL \r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "", "", ""}},
      {"empty value",
       "C~N0CALL N~ Z~1\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "", "1", ""}},
      {"two entries: the first counts",
       "C~N0CALL N~FIRST\r\nC~N0CALL N~SECOND\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "FIRST", "", ""}},
      {"N0CAL's entry is not N0CALL's",
       "C~N0CAL N~A\r\nC~N0CALL N~B\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "B", "", ""}},
      {"N0CAL does not match N0CALL", "C~N0CALL N~JOE\r\n", "N0CAL", LookupOutcome::not_found, {}},
      {"lower case entry", "c~n0call n~joe\r\n", call, LookupOutcome::not_found, {}},
      {"callsign followed by CR", "C~N0CALL\r\nN~JOE\r\n", call, LookupOutcome::not_found, {}},
      {"callsign followed by a tab", "C~N0CALL\tN~JOE\r\n", call, LookupOutcome::not_found, {}},
      {"callsign at the end of the file", "XXXXC~N0CALL", call, LookupOutcome::not_found, {}},
      {"entry in the middle of a line",
       "X~1 C~N0CALL N~JOE\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "JOE", "", ""}},
      {"last line without LF runs to the end",
       "C~K1ABC N~A\r\nC~N0CALL N~JOE L~TOWN",
       call,
       LookupOutcome::found,
       {call, "", "", "", "JOE", "", "TOWN"}},
      {"LF alone ends the entry line",
       "C~N0CALL N~JOE\nL~TOWN\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "JOE", "", ""}},
      {"every byte up to 32 trails",
       "C~N0CALL N~JOE\t Z~1\x01 L~TOWN\t\x1a \r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "JOE", "1", "TOWN"}},
      {"home BBS keeps a trailing tab",
       "C~N0CALL Q~N0BBS\t N~J\r\n",
       call,
       LookupOutcome::found,
       {call, "N0BBS\t", "", "", "J", "", ""}},
      {"bytes above 127 stay",
       "C~N0CALL N~J\xc9\xa0 L~T\xa0\r\n",
       call,
       LookupOutcome::found,
       {call, "", "", "", "J\xc9\xa0", "", "T\xa0"}},
      {"a callsign with a blank: its field stops there",
       "C~N0 CALL N~JOE\r\n",
       "N0 CALL",
       LookupOutcome::found,
       {"N0", "", "", "", "JOE", "", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    WpFixture wp;
    wp.files.put("C:\\WP\\0L.WP", row.content);
    const LookupResult result = wp.lookup(row.callsign);
    EXPECT_EQ(result.outcome, row.outcome);
    // The home BBS is cut at a blank but not trimmed, so "Q~N0BBS\r\n" keeps its CR, whereas the
    // dates, name, zipcode and location lose trailing bytes of code 32 or below.
    EXPECT_EQ(result.entry, row.entry);
    EXPECT_EQ(wp.files.get("C:\\WP\\0L.WP"), row.content);  // never written
  }
}

TEST(LookupCallsignTest, FileTypeChoosesWhichFileIsSearched) {
  WpFixture wp;
  // Only 5L.WP exists, so the outcome tells the types apart: under "L" the second-to-last L leads
  // to this file, under "S" the lookup asks for 0L.WP, which is missing.
  wp.files.put("C:\\WP\\5L.WP", "C~N0CALL N~JOE\r\n");
  wp.parms.wp_file_type = "L";
  EXPECT_EQ(wp.lookup("N0CALL").outcome, LookupOutcome::found);
  EXPECT_EQ(wp.log.names.front(), "C:\\WP\\5L.WP");
  wp.parms.wp_file_type = "S";
  EXPECT_EQ(wp.lookup("N0CALL").outcome, LookupOutcome::not_found);
  EXPECT_EQ(wp.log.names.front(), "C:\\WP\\0L.WP");
}

TEST(LookupCallsignTest, OneFileCostsAnOpenItsFactsAReadAndAClose) {
  MemoryFiles files;
  files.put("C:\\WP\\0L.WP", "C~N0CALL N~JOE\r\n");
  FileSystem fs(files);
  ParmsConfig parms;
  parms.bbwpag_dir = wp_dir;
  // Found and not found in the same file.
  for (const Text& callsign : {Text("N0CALL"), Text("K1ALL")}) {
    const std::size_t before = files.operations().size();
    lookup_callsign(fs, parms, callsign);
    std::vector<FileOp> calls;
    for (std::size_t i = before; i < files.operations().size(); ++i) {
      calls.push_back(files.operations()[i].op);
    }
    // K1ALL ends in L as well, so it searches the same file. The facts come before the read
    // because the size decides whether the file may be read, and a miss needs no second read.
    EXPECT_EQ(calls,
              (std::vector<FileOp>{FileOp::open, FileOp::facts, FileOp::read, FileOp::close}))
        << callsign;
  }
}

TEST(LookupCallsignTest, ShortFilesAreDeletedAndMissingOnesAreNeitherMadeNorRemoved) {
  struct Row {
    const char* label;
    // No value means no file at all, which differs from an empty one: the empty file is deleted,
    // while the missing one must leave removed() empty.
    std::optional<Text> content;  // none: no file
    bool kept;
  };
  // "C~7X" has the four bytes that spare it from deletion, but the pattern for 7 is "C~7 ", so it
  // is searched without a match.
  const Row rows[] = {
      {"missing", std::nullopt, false},
      {"empty", Text(), false},
      {"1 byte", Text("C"), false},
      {"3 bytes", Text("C~7"), false},
      {"4 bytes is searched", Text("C~7X"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    WpFixture wp;
    if (row.content) wp.files.put("C:\\WP\\07.WP", *row.content);
    EXPECT_EQ(wp.lookup("7").outcome, LookupOutcome::not_found);
    EXPECT_EQ(wp.files.exists("C:\\WP\\07.WP"), row.kept);
    EXPECT_EQ(wp.files.removed(),
              row.content && !row.kept ? std::vector<Text>{"C:\\WP\\07.WP"} : std::vector<Text>{});
  }
  // Four bytes are enough for an entry.
  WpFixture wp;
  wp.files.put("C:\\WP\\07.WP", "C~7 ");
  const LookupResult result = wp.lookup("7");
  EXPECT_EQ(result.outcome, LookupOutcome::found);
  EXPECT_EQ(result.entry, (WpEntry{"7", "", "", "", "", "", ""}));
}

TEST(LookupCallsignTest, WholeTextLimit) {
  const Text head = "C~N0CALL L~";
  const Text tail = " N~JOE";
  // 32767 bytes are read whole; the entry is found at the very end.
  {
    WpFixture wp;
    // The two line feeds, "C~N0CALL", the blank and "N~JOE" come to 16 bytes, so the file has
    // 32767, the largest size that fits a signed 16-bit number.
    wp.files.put("C:\\WP\\0L.WP", Text(32767 - 16, 'x') + "\nC~N0CALL N~JOE\n");
    const LookupResult result = wp.lookup("N0CALL");
    EXPECT_EQ(result.outcome, LookupOutcome::found);
    EXPECT_EQ(result.entry.name, "JOE");
  }
  // An entry line that fills a whole text takes no blank: the value at its end cannot be cut
  // and stays empty, and nothing fails.
  {
    WpFixture wp;
    // The head is 11 bytes and the tail 6, which leaves 32750 for the middle. With no LF the whole
    // file is one entry line of 32767 bytes, and entry_line_at has no room for its blank.
    const Text middle(32767 - head.size() - tail.size(), 'y');
    wp.files.put("C:\\WP\\0L.WP", head + middle + tail);
    const LookupResult result = wp.lookup("N0CALL");
    EXPECT_EQ(result.outcome, LookupOutcome::found);
    // N~ is found, but no blank follows JOE, so the name stays empty. The location needs none and
    // runs to the end, taking the tail with it.
    EXPECT_EQ(result.entry, (WpEntry{"N0CALL", "", "", "", "", "", middle + tail}));
  }
  // 32768 bytes do not fit in one text: failure 6 before anything is read, the file stays.
  {
    WpFixture wp;
    wp.files.put("C:\\WP\\0L.WP", Text(32768, 'x'));
    // The read is set to fail with another code: if the lookup read before it checked the size,
    // that code would come out and not overflow.
    wp.files.fail_on(FileOp::read, "0L.WP", failure::device_io_error);
    EXPECT_EQ(failure_code([&] { wp.lookup("N0CALL"); }), failure::overflow);
    EXPECT_TRUE(wp.files.exists("C:\\WP\\0L.WP"));
    EXPECT_TRUE(wp.files.removed().empty());
    // The failure is thrown while the handle is open, so leaving lookup_callsign has to close it.
    EXPECT_EQ(wp.files.open_count(), 0);
  }
}

TEST(LookupCallsignTest, FailedOpeningIsGivenBackAndLaterFailuresGoOn) {
  // Only the opening's refusal is given back, for the run's policy; every later failure reaches
  // the caller.
  struct Row {
    const char* label;
    Text content;
    FileOp op;
    int code;
    int thrown;  // 0: the lookup gives refused, with the opening's code
  };
  // Measuring, reading and deleting come after the opening has succeeded, so their failures are
  // thrown. The last row needs a file under 4 bytes, or the lookup would not come to the deletion.
  const Row rows[] = {
      {"open refused", "C~N0CALL N~JOE\r\n", FileOp::open, failure::path_file_access_error, 0},
      {"open locked", "C~N0CALL N~JOE\r\n", FileOp::open, failure::permission_denied, 0},
      {"too many files", "C~N0CALL N~JOE\r\n", FileOp::open, failure::too_many_files, 0},
      {"measuring fails", "C~N0CALL N~JOE\r\n", FileOp::facts, failure::device_io_error,
       failure::device_io_error},
      {"read fails", "C~N0CALL N~JOE\r\n", FileOp::read, failure::device_io_error,
       failure::device_io_error},
      {"deleting a short file fails", "C~", FileOp::remove, failure::path_file_access_error,
       failure::path_file_access_error},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    WpFixture wp;
    wp.files.put("C:\\WP\\0L.WP", row.content);
    wp.files.fail_on(row.op, "0L.WP", row.code);
    LookupResult result;
    // failure_code gives 0 when nothing is thrown, which is what the rows of a refused opening
    // expect. The result is declared outside the lambda so that it can be read afterwards.
    EXPECT_EQ(failure_code([&] { result = wp.lookup("N0CALL"); }), row.thrown);
    if (row.thrown == 0) {
      EXPECT_EQ(result.outcome, LookupOutcome::refused);
      EXPECT_EQ(result.failure, row.code);
      EXPECT_EQ(result.refused_file.name, "C:\\WP\\0L.WP");  // for the sysop's warning
    }
    EXPECT_EQ(wp.files.get("C:\\WP\\0L.WP"), row.content);
  }
  // A FIFO is a file that cannot be opened: nothing is read, measured or deleted through it.
  {
    WpFixture wp;
    // Two bytes would be enough to have a regular file deleted. The kind is judged before the
    // size, so the FIFO that takes this name must survive.
    wp.files.put("C:\\WP\\0L.WP", "C~");
    wp.files.make_fifo("C:\\WP\\0L.WP");
    const LookupResult result = wp.lookup("N0CALL");
    EXPECT_EQ(result.outcome, LookupOutcome::refused);
    EXPECT_EQ(result.failure, failure::path_file_access_error);
    EXPECT_EQ(result.refused_file.reason, "not a regular file");
    EXPECT_TRUE(wp.files.exists("C:\\WP\\0L.WP"));
    EXPECT_EQ(wp.files.open_count(), 0);
  }
  // A WP directory that does not exist: refused, and nothing is made.
  WpFixture wp;
  wp.parms.bbwpag_dir = "C:\\NOWP\\";
  // Called without the fixture's lookup, whose checks expect names in C:\WP\.
  const LookupResult refused = lookup_callsign(wp.fs, wp.parms, "N0CALL");
  EXPECT_EQ(refused.outcome, LookupOutcome::refused);
  EXPECT_EQ(refused.failure, failure::path_not_found);
  EXPECT_TRUE(wp.files.names().empty());
  EXPECT_EQ(wp.files.open_count(), 0);
}

TEST(LookupCallsignTest, ReadOnlyFileIsStillSearched) {
  WpFixture wp;
  wp.files.put("C:\\WP\\0L.WP", "C~N0CALL N~JOE\r\n");
  // A lookup changes a file only by deleting a short one, so the read-only mark must not make it
  // refuse this one.
  wp.files.set_read_only("C:\\WP\\0L.WP", true);
  EXPECT_EQ(wp.lookup("N0CALL").outcome, LookupOutcome::found);
}

TEST(LookupCallsignTest, CallsignThatCannotNameAFileTouchesNothing) {
  // Short files that a stray name could delete, and a subdirectory it could reach.
  std::vector<Text> before = {"C:\\WP\\0\\X.WP", "C:\\WP\\0L.WP", "C:\\WP\\0X.WP"};
  // The list is compared with names() as a whole, so it has to be in sorted order; the backslash
  // sorts after X, which moves the name in the subdirectory to the end.
  std::sort(before.begin(), before.end());
  const Text bad = "\"*+,./:;<=>?[\\]|";
  std::vector<Text> callsigns;
  for (const char c : bad) callsigns.push_back(Text("N0CALL") + c);
  for (const char* c : {" ", "\x01", "\x1f", "\x7f"}) callsigns.push_back(Text("N0CALL") + c);
  // The length is given because a text made from the bare literal would stop at the NUL and become
  // plain N0CALL, which has a file name.
  callsigns.push_back(Text("N0CALL\0", 7));
  // A callsign that begins with "/" would begin a forward line "/EX...".
  for (const char* c : {"/EX1", "/N0CALL"}) callsigns.push_back(c);
  for (const Text& callsign : callsigns) {
    SCOPED_TRACE(::testing::PrintToString(callsign));
    WpFixture wp;
    // Two bytes each, so a lookup that reached one of these files would delete it and change
    // names().
    for (const Text& name : before) wp.files.put(name, "C~");
    EXPECT_FALSE(wp_file_name(callsign, wp.parms).has_value());
    const LookupResult refused = wp.lookup(callsign);
    EXPECT_EQ(refused.outcome, LookupOutcome::refused);
    EXPECT_EQ(refused.failure, failure::bad_file_name);
    EXPECT_TRUE(wp.log.names.empty());
    EXPECT_EQ(wp.files.names(), before);
    EXPECT_TRUE(wp.files.removed().empty());
  }
  // The characters next to the forbidden ones are ordinary.
  for (const char* callsign : {"N0CALL!", "N0CALL-", "N0CALL~", "N0CALL\x80"}) {
    SCOPED_TRACE(callsign);
    WpFixture wp;
    // The directory is empty, so not found means that a name was formed and its file asked for.
    // The characters lie at the edges of the forbidden codes: "!" is 33, "-" stands between ","
    // and ".", "~" is 126 and \x80 is 128.
    EXPECT_EQ(wp.lookup(callsign).outcome, LookupOutcome::not_found);
    // Looked for by its own name only.
    EXPECT_FALSE(wp.log.names.empty());
    for (const Text& name : wp.log.names)
      EXPECT_EQ(name, wp_dir + "0" + Text(callsign).back() + ".WP");
  }
}

TEST(LookupCallsignTest, NoRowInTheGroupTableAbandonsWithoutTouchingFiles) {
  for (const char* type : {"S", "L"}) {
    SCOPED_TRACE(type);
    WpFixture wp;
    wp.parms.wp_file_type = type;
    // This entry would match if the lookup got to the file. Under "S" all groups share the digit
    // 0, yet a character without a group still has to stop the callsign.
    wp.files.put("C:\\WP\\0P.WP", "C~N0CALL/P N~JOE\r\n");
    EXPECT_EQ(wp.lookup("N0CALL/P").outcome, LookupOutcome::abandon);
    EXPECT_EQ(wp.lookup("N0CALL{P").outcome, LookupOutcome::abandon);
    EXPECT_TRUE(wp.log.names.empty());
  }
}

TEST(ParseWpEntryTest, NeverFails) {
  struct Row {
    const char* label;
    Text line;
    WpEntry entry;
  };
  // These lines lack the blank that entry_line_at appends, so a word at the very end of the line
  // is lost. In "C~N0CALL Q~" the tag stands at position 10 of 11; its value would start at 12,
  // beyond the length, and is taken as empty.
  const Row rows[] = {
      {"empty line", "", {}},
      {"no blank behind the values", "C~N0CALL N~JOE", {"N0CALL", "", "", "", "", "", ""}},
      {"tags at the very end", "C~N0CALL Q~", {"N0CALL", "", "", "", "", "", ""}},
      {"location tag at the very end", "C~A L~", {"A", "", "", "", "", "", ""}},
      {"location of control bytes only", "C~A L~ \r\t ", {"A", "", "", "", "", "", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(parse_wp_entry(row.line), row.entry);
  }
}

// A missing WP file is not found without being made: in a WP directory that may not be written
// (tried by a child without privileges, since permission bits do not bind root) the callsign is
// still forwarded, and a dangling link as WP file creates no target outside the directory.
TEST(LookupCallsignPosixTest, AMissingFileIsNotFoundAndNothingIsCreated) {
  kolpar::testing::ScratchDir scratch;
  // The child gives up its privileges and must still be able to pass through the scratch directory
  // to reach WP.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string dir = scratch.path() + "WP/";
  kolpar::testing::make_directory(dir);
  kolpar::testing::make_directory(scratch.path() + "OUTSIDE");
  // The target is relative to the directory of the link, so it names TARGET in OUTSIDE, which does
  // not exist.
  ASSERT_EQ(::symlink("../OUTSIDE/TARGET", (dir + "0K.WP").c_str()), 0);
  kolpar::testing::write_file(dir + "0X.WP", "C~N0CALX N~JOE\r\n");
  // Done after the files are in place: without write permission the unprivileged child can create
  // nothing here.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is given up first, because after setuid the process no longer has the right to
    // change it. Exit status 1 means that the privileges could not be dropped.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    PosixFiles posix;
    FileSystem fs(posix);
    ParmsConfig parms;
    parms.bbwpag_dir = dir;
    // The child cannot hand gtest results to its parent, so it reports through its exit status: 2
    // for a wrong outcome, 4 for a thrown Failure, 6 for both.
    int wrong = 0;
    const std::pair<const char*, LookupOutcome> rows[] = {
        {"N0CALL", LookupOutcome::not_found},  // no 0L.WP, and none may be made
        {"N0CALK", LookupOutcome::not_found},  // the dangling link
        {"N0CALX", LookupOutcome::found},      // an existing file is still read
    };
    for (const auto& [callsign, outcome] : rows) {
      try {
        if (lookup_callsign(fs, parms, callsign).outcome != outcome) wrong |= 2;
      } catch (const Failure&) {
        wrong |= 4;
      }
    }
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended by itself; one killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The same as root, who could have created both.
  PosixFiles posix;
  FileSystem fs(posix);
  ParmsConfig parms;
  parms.bbwpag_dir = dir;
  EXPECT_EQ(lookup_callsign(fs, parms, "N0CALL").outcome, LookupOutcome::not_found);
  EXPECT_EQ(lookup_callsign(fs, parms, "N0CALK").outcome, LookupOutcome::not_found);
  EXPECT_FALSE(kolpar::testing::file_exists(dir + "0L.WP"));
  EXPECT_FALSE(kolpar::testing::file_exists(scratch.path() + "OUTSIDE/TARGET"));
}

// The real file system: a missing WP file leaves nothing behind, a short one goes, a name that
// could reach elsewhere is never used.
TEST(LookupCallsignPosixTest, RealDirectory) {
  kolpar::testing::ScratchDir scratch;
  const std::string dir = scratch.path() + "WP/";
  // The name for N0CAL/ would be WP/ plus 0 plus / plus .WP, which is the file .WP in this
  // subdirectory. It gets two bytes below, so a lookup using that name would delete it.
  kolpar::testing::make_directory(dir + "0");
  kolpar::testing::write_file(dir + "0L.WP", "C~N0CALL Q~N0BBS N~JOE L~ST PAUL\r\n");
  kolpar::testing::write_file(dir + "0C.WP", "\r\n");
  kolpar::testing::write_file(dir + "0/.WP", "C~");
  // Opening a FIFO for reading normally waits for a writer, and there is none here: the lookup has
  // to come back by itself.
  ASSERT_EQ(::mkfifo((dir + "0F.WP").c_str(), 0600), 0);
  kolpar::testing::make_directory(dir + "0D.WP");
  PosixFiles posix;
  FileSystem fs(posix);
  ParmsConfig parms;
  parms.bbwpag_dir = dir;

  const LookupResult found = lookup_callsign(fs, parms, "N0CALL");
  EXPECT_EQ(found.outcome, LookupOutcome::found);
  EXPECT_EQ(found.entry, (WpEntry{"N0CALL", "N0BBS", "", "", "JOE", "", "ST PAUL"}));
  // K1ABC leads to 0C.WP, whose two bytes are fewer than 4, so this lookup deletes it. W1AW on the
  // next line leads to 0W.WP, which does not exist.
  EXPECT_EQ(lookup_callsign(fs, parms, "K1ABC").outcome, LookupOutcome::not_found);
  EXPECT_EQ(lookup_callsign(fs, parms, "W1AW").outcome, LookupOutcome::not_found);
  EXPECT_EQ(lookup_callsign(fs, parms, "N0CAL/").outcome, LookupOutcome::refused);
  EXPECT_EQ(lookup_callsign(fs, parms, "N0CAL*").outcome, LookupOutcome::refused);
  // A FIFO or a directory in a WP file's place: its callsigns skipped, and nothing waits.
  for (const char* callsign : {"N0CALF", "N0CALD"}) {
    const LookupResult refused = lookup_callsign(fs, parms, callsign);
    EXPECT_EQ(refused.outcome, LookupOutcome::refused) << callsign;
    EXPECT_EQ(refused.failure, failure::path_file_access_error) << callsign;
    EXPECT_NE(refused.refused_file.path, "") << callsign;
  }

  std::set<std::string> left;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    left.insert(item.path().string().substr(dir.size()));
  }
  // 0C.WP is gone and 0W.WP was not made; the file in the subdirectory, the FIFO and the directory
  // 0D.WP are still there.
  EXPECT_EQ(left, (std::set<std::string>{"0", "0/.WP", "0D.WP", "0F.WP", "0L.WP"}));

  // A missing directory gives refused, not not_found, and the lookup does not make it.
  parms.bbwpag_dir = scratch.path() + "NOWP/";
  EXPECT_EQ(lookup_callsign(fs, parms, "N0CALL").outcome, LookupOutcome::refused);
  EXPECT_FALSE(kolpar::testing::file_exists(scratch.path() + "NOWP"));
}

}  // namespace
}  // namespace kolpar
