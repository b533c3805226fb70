// File primitives over the in-memory file system: open modes, line and item reading, bytes,
// records, sizes, conflicts and deletion.
#include "core/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

// The failure number a step throws, or 0 when it goes through.
using kolpar::testing::failure_code;

// Drives FileSystem over an in-memory door, MemoryFiles, and compares the stored bytes, the
// failure numbers and the count of open handles with fixed expectations. A test plants files with
// put, runs the primitives through handles, then looks at the door itself, since bytes may still
// be held in FileSystem until a flush or a close. The fixture gives each test a fresh door and
// file system. Tests that arm failures row by row or read the log of operations build a local pair
// instead, so that one row's failures, log and temporary numbers do not reach the next.
class FilesTest : public ::testing::Test {
 protected:
  // Every line of a file in read mode, read while at_end is false; then the end must be final.
  std::vector<Text> all_lines(const Text& name) {
    const FileHandle f = fs.open_file(name, FileMode::read);
    // The end is asked for before each read, so an empty file gives an empty list instead of a
    // failure from read_line.
    std::vector<Text> lines;
    while (!fs.at_end(f)) lines.push_back(fs.read_line(f));
    EXPECT_EQ(failure_code([&] { fs.read_line(f); }), failure::input_past_end);
    EXPECT_EQ(failure_code([&] { fs.read_item(f); }), failure::input_past_end);
    // The two refused reads above must not have moved anything: a caller that loops on at_end
    // still stops.
    EXPECT_TRUE(fs.at_end(f));
    fs.close_file(f);
    return lines;
  }

  // The order of these two members matters: fs keeps a reference to os and closes what is still
  // open when it is destroyed, and members are destroyed in reverse order, so the door must be
  // declared first.
  MemoryFiles os;
  FileSystem fs{os};
};

// Pins how read_line splits bytes: a CR ends a line and takes one LF behind it along, an LF alone
// is data, and a CR directly behind such an LF is data too. So "A\n\r\nB\rC" ends its first line
// only at the CR after B.
TEST_F(FilesTest, ReadLineEndsLinesAtCrAndCrLfOnly) {
  struct Case {
    const char* label;
    Text bytes;
    std::vector<Text> lines;
  };
  // The literals are split after \x1a because a hex escape takes in the hex digits that follow it:
  // "\x1aDEF" would be one escape, not a mark and three letters. The NUL row gives its length, 7;
  // its last NUL is not yet the end of the file, so it yields one more line, an empty one.
  const Case cases[] = {
      {"mixed line ends", "A\r\nB\rC\nD\r\n", {"A", "B", "C\nD"}},
      {"last line without line end", "X\r\nYZ", {"X", "YZ"}},
      {"end-of-file mark ends the file",
       "ABC\x1a"
       "DEF\r\n",
       {"ABC"}},
      {"mark at the start of a line",
       "A\r\n\x1a"
       "B\r\n",
       {"A"}},
      {"mark right after a CR", "A\r\x1a\n", {"A"}},
      {"NUL dropped", Text("A\0B\0\r\n\0", 7), {"AB", ""}},
      {"empty line", "\r\n", {""}},
      {"lone CR then CR LF", "\r\r\n", {"", ""}},
      {"LF alone keeps one long line", "A\nB\n", {"A\nB\n"}},
      {"CR right after a lone LF stays", "A\n\rB\r\n", {"A\n\rB"}},
      {"LF CR pair then LF", "A\n\r\nB\rC", {"A\n\r\nB", "C"}},
      {"LF before a mark", "A\n\x1a", {"A\n"}},
      {"empty file", "", {}},
      {"only the mark", "\x1a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    os.put("T.TXT", c.bytes);
    EXPECT_EQ(all_lines("T.TXT"), c.lines);
  }
  // Each row opened and closed its own handle through all_lines, so a count above 0 means a close
  // that did not reach the door.
  EXPECT_EQ(os.open_count(), 0);
}

TEST_F(FilesTest, ReadLineAcrossBufferRefillsAndAtTheLengthLimit) {
  // Lines of 30000 bytes put the CR of the third line on the last byte of the first 64 KiB
  // and its LF on the first byte of the next.
  const Text a(30000, 'a');
  // Two lines of 30000 bytes with their line ends take 60004 bytes, so this line is 5531 long and
  // its CR falls at offset 65535, its LF at 65536.
  const Text c(65535 - 2 * 30002, 'c');
  // The tail repeats the special cases behind the refill: the LF and CR stay, the NUL is dropped,
  // and the mark ends the file before Z, which leaves "END\n\rX".
  os.put("BIG.TXT", a + "\r\n" + a + "\r\n" + c + "\r\nEND\n\r" + Text(1, '\0') + "X\x1aZ");
  EXPECT_EQ(all_lines("BIG.TXT"), (std::vector<Text>{a, a, c, "END\n\rX"}));

  // 32767 bytes is the longest line that is read; one more fails. The line end does not count, or
  // the first line would fail too.
  os.put("LONG.TXT", Text(32767, 'x') + "\r\n" + Text(32768, 'y') + "\r\n");
  const FileHandle f = fs.open_file("LONG.TXT", FileMode::read);
  EXPECT_EQ(fs.read_line(f), Text(32767, 'x'));
  EXPECT_EQ(failure_code([&] { fs.read_line(f); }), failure::invalid_argument);
  fs.close_file(f);

  // The NUL bytes that a line drops count toward its limit, so a file of NULs fails where a
  // long line fails instead of being read to its end.
  const Text nul(1, '\0');
  struct Row {
    const char* label;
    Text bytes;
    int code;  // 0: read
    Text line;
  };
  // The limit applies to the bytes taken in, not to those kept: 16384 letters and 16383 NULs make
  // 32767 and pass, giving 16384 letters. In the row with the LF, 32766 NULs and the LF make
  // 32767, and the CR behind the LF is data, so it is byte 32768 and fails.
  const Row rows[] = {
      {"32767 NULs", Text(32767, '\0') + "\r\n", 0, ""},
      {"32768 NULs", Text(32768, '\0') + "\r\n", failure::invalid_argument, ""},
      {"a NUL more than the bytes leave room for", Text(32767, 'x') + nul + "\r\n",
       failure::invalid_argument, ""},
      {"NULs and bytes, 32767 in all", Text(16384, 'x') + Text(16383, '\0') + "\r\n", 0,
       Text(16384, 'x')},
      {"a LF and the CR behind it past the limit", Text(32766, '\0') + "\n\r",
       failure::invalid_argument, ""},
      {"70000 NULs without a line end", Text(70000, '\0'), failure::invalid_argument, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    os.put("NUL.TXT", row.bytes);
    const FileHandle g = fs.open_file("NUL.TXT", FileMode::read);
    Text line;
    EXPECT_EQ(failure_code([&] { line = fs.read_line(g); }), row.code);
    // A refused read assigns nothing to line, so the text is compared only for rows that are read.
    if (row.code == 0) {
      EXPECT_EQ(line, row.line);
    }
    fs.close_file(g);
  }
}

// Pins how read_item finds the bounds of an item: leading blanks and tabs go, a comma or a line
// end closes it, and quotes keep commas as data. An LF inside an unquoted item is skipped, where
// read_line would keep it.
TEST_F(FilesTest, ReadItemTakesOneItemAndItsDelimiter) {
  struct Case {
    const char* label;
    Text bytes;
    std::vector<Text> items;
  };
  // Only blanks are trimmed at the end of an item, and trimming stops at a tab: "12 \t  " keeps
  // its first blank and the tab. In the quoted rows the blank and the delimiter behind the closing
  // quote belong to the item, or an extra empty item would follow. Two commas give two items, not
  // three, because the file ends right behind the second.
  const Case cases[] = {
      {"leading blank", " 1234\r\n", {"1234"}},
      {"comma", "1234,99\r\n", {"1234", "99"}},
      {"empty line", "\r\n", {""}},
      {"blanks and tabs around", "\t 12 \t  \r\n", {"12 \t"}},
      {"quoted keeps commas", "\"A, B\" ,C\r\n", {"A, B", "C"}},
      {"quoted then line end", "\"Q\"\r\nR", {"Q", "R"}},
      {"LF skipped", "1\n2\r\n", {"12"}},
      {"mark ends the item",
       "7\x1a"
       "8\r\n",
       {"7"}},
      {"no line end", "5", {"5"}},
      {"lone CR", "A\rB", {"A", "B"}},
      {"empty items between commas", ",,", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    os.put("LAST.WPS", c.bytes);
    const FileHandle f = fs.open_file("LAST.WPS", FileMode::read);
    std::vector<Text> items;
    while (!fs.at_end(f)) items.push_back(fs.read_item(f));
    // The loop above ends on at_end, so a delimiter left unread would show here as one item too
    // many.
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(failure_code([&] { fs.read_item(f); }), failure::input_past_end);
    fs.close_file(f);
  }
}

// Byte mode gives CR, LF, NUL and byte 26 through as they are. Running into the end is no failure
// here: fewer bytes come back, then none, while a negative count is refused.
TEST_F(FilesTest, ReadBytesGivesStoredBytesUnchanged) {
  os.put("B.BIN", Text("A\r\n\0\x1aZ", 6));
  const FileHandle f = fs.open_file("B.BIN", FileMode::byte);
  EXPECT_EQ(fs.read_bytes(f, 4), Text("A\r\n\0", 4));
  EXPECT_EQ(fs.read_bytes(f, 0), "");
  EXPECT_FALSE(fs.at_end(f));  // a byte 26 is an ordinary byte here
  // Ten bytes are asked for and two are left, so two come back.
  EXPECT_EQ(fs.read_bytes(f, 10), "\x1aZ");
  EXPECT_TRUE(fs.at_end(f));
  EXPECT_EQ(fs.read_bytes(f, 1), "");
  EXPECT_EQ(failure_code([&] { fs.read_bytes(f, -1); }), failure::invalid_argument);

  // Across a buffer refill.
  Text big(70000, '\0');
  // The pattern repeats every 251 bytes, which does not divide 65536: the byte at offset 65536 is
  // 25, not 0. A refill that repeated or skipped a stretch would therefore change the result, as
  // it would not with a period of 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  os.put("BIG.BIN", big);
  const FileHandle g = fs.open_file("BIG.BIN", FileMode::byte);
  // The reads give 30000, 30000 and 10000 bytes; the third starts at 60000 and so crosses offset
  // 65536. Both handles stay open here and are left to the destructor of fs.
  Text got;
  while (!fs.at_end(g)) got += fs.read_bytes(g, 30000);
  EXPECT_EQ(got, big);
}

// Runs each primitive in each mode and compares the failure number, 0 meaning allowed. A new
// primitive needs an enumerator, a lambda and a column in each row, at the same position.
TEST_F(FilesTest, EachModeAllowsOnlyItsOwnPrimitives) {
  // The last enumerator, ops, is the number of operations and sizes both arrays; new ones go
  // before it.
  enum Op { line, item, bytes, end, text, whole_line, number, get_record, put_record, ops };
  const std::function<void(FileHandle)> run[ops] = {
      [&](FileHandle f) { fs.read_line(f); },
      [&](FileHandle f) { fs.read_item(f); },
      [&](FileHandle f) { fs.read_bytes(f, 1); },
      [&](FileHandle f) { fs.at_end(f); },
      [&](FileHandle f) { fs.write_text(f, "w"); },
      [&](FileHandle f) { fs.write_line(f, "w"); },
      [&](FileHandle f) { fs.write_number(f, 1); },
      [&](FileHandle f) { fs.read_record(f, 1); },
      [&](FileHandle f) { fs.write_record(f, 1, "RRRR"); },
  };
  constexpr int m = failure::bad_file_mode;
  constexpr int p = failure::input_past_end;
  struct Case {
    const char* label;
    FileMode mode;
    int codes[ops];
  };
  // Files open for writing or appending refuse read_line and read_item as past the end of input,
  // not as a wrong mode, while read_bytes and at_end on them are a wrong mode. A caller that tells
  // the two numbers apart depends on this difference.
  const Case cases[] = {
      {"read", FileMode::read, {0, 0, m, 0, m, m, m, m, m}},
      {"write", FileMode::write, {p, p, m, m, 0, 0, 0, m, m}},
      {"append", FileMode::append, {p, p, m, m, 0, 0, 0, m, m}},
      {"record", FileMode::record, {m, m, m, m, m, m, m, 0, 0}},
      {"byte", FileMode::byte, {m, m, 0, 0, m, m, m, m, m}},
  };
  for (const Case& c : cases) {
    for (int op = 0; op < ops; ++op) {
      SCOPED_TRACE(std::string(c.label) + " op " + std::to_string(op));
      // The file is planted again for each operation, because an opening in write mode empties it
      // and the writing operations change it; the reading ones need their lines back.
      os.put("M.TXT", "line one\r\nline two\r\n");
      // The record length of 4 fits the four bytes that the put_record step writes; in the other
      // modes it is not used.
      const FileHandle f = fs.open_file("M.TXT", c.mode, 4);
      EXPECT_EQ(failure_code([&] { run[op](f); }), c.codes[op]);
      fs.close_file(f);
    }
  }
}

// Handles count from 1, and the slot of a closed one is taken again. Any step but a close refuses
// a handle that is not open, so a stale number cannot reach another slot's file until that slot is
// opened again.
TEST_F(FilesTest, HandlesThatAreNotOpen) {
  os.put("A.TXT", "a");
  const FileHandle a = fs.open_file("A.TXT", FileMode::read);
  const FileHandle b = fs.open_file("A.TXT", FileMode::read);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  fs.close_file(a);
  fs.close_file(a);   // closing twice does nothing
  fs.close_file(99);  // never opened
  fs.close_file(0);
  // These reach each part of the check in open_entry: 1 is a slot that was closed, 0 and -1 lie
  // below the range, and 3 and 99 lie beyond a table of two slots.
  for (const FileHandle f : {a, 0, -1, 3, 99}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(failure_code([&] { fs.read_line(f); }), failure::bad_file_number);
    EXPECT_EQ(failure_code([&] { fs.at_end(f); }), failure::bad_file_number);
    EXPECT_EQ(failure_code([&] { fs.file_size(f); }), failure::bad_file_number);
    EXPECT_EQ(failure_code([&] { fs.write_line(f, "x"); }), failure::bad_file_number);
    EXPECT_EQ(failure_code([&] { fs.read_record(f, 1); }), failure::bad_file_number);
  }
  // Handle 2 is still open, so the table does not shrink; slot 1 is reused instead of a third
  // being added.
  EXPECT_EQ(fs.open_file("A.TXT", FileMode::read), 1);  // the lowest free handle again
  fs.close_all_files();
  EXPECT_EQ(os.open_count(), 0);
}

// A refused opening gives its number, leaves no handle at the door and creates nothing. Names are
// judged before the mode matters: an empty one fails alike in the five modes.
TEST_F(FilesTest, OpenFailuresLeaveNothingOpen) {
  // This directory exists, so a missing file in it fails as file not found, while the rows under
  // C:\NO fail as path not found.
  os.make_directory("C:\\BB");
  os.put("RO.TXT", "r");
  os.set_read_only("RO.TXT", true);
  struct Case {
    const char* label;
    Text name;
    FileMode mode;
    int code;
  };
  // The rows are chosen so that open_file and try_open_existing_file must agree: none asks a
  // creating mode for a missing file in a directory that exists, where the first would create it
  // and the second refuse.
  const std::vector<Case> cases = {
      {"read of a missing file", "C:\\BB\\NONE.TXT", FileMode::read, failure::file_not_found},
      {"read in a missing directory", "C:\\NO\\X.TXT", FileMode::read, failure::path_not_found},
      {"write in a missing directory", "C:\\NO\\X.TXT", FileMode::write, failure::path_not_found},
      {"record in a missing directory", "C:\\NO\\X", FileMode::record, failure::path_not_found},
      {"append to a read-only file", "RO.TXT", FileMode::append, failure::path_file_access_error},
      {"write to a read-only file", "RO.TXT", FileMode::write, failure::path_file_access_error},
      {"empty name, read", "", FileMode::read, failure::bad_file_number},
      {"empty name, write", "", FileMode::write, failure::bad_file_number},
      {"empty name, append", "", FileMode::append, failure::bad_file_number},
      {"empty name, record", "", FileMode::record, failure::bad_file_number},
      {"empty name, byte", "", FileMode::byte, failure::bad_file_number},
      {"wildcard", "C:\\BB\\*.TXT", FileMode::append, failure::bad_file_name},
      {"question mark", "A?.TXT", FileMode::byte, failure::bad_file_name},
      {"NUL", Text("A\0.TXT", 6), FileMode::write, failure::bad_file_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failure_code([&] { fs.open_file(c.name, c.mode, 272); }), c.code);
    EXPECT_EQ(os.open_count(), 0);
    // The same refusal, given back.
    const Opening tried = fs.try_open_existing_file(c.name, c.mode, 272);
    EXPECT_EQ(tried.failure, c.code);
    // Real handles start at 1, so 0 cannot be taken for an open file.
    EXPECT_EQ(tried.handle, 0);
    EXPECT_EQ(os.open_count(), 0);
  }
  // None of the refused openings left a new file, those in write and append mode included.
  EXPECT_EQ(os.names(), (std::vector<Text>{"RO.TXT"}));
  // Only NUL, "*" and "?" are refused: "@", the byte after the last one looked at, is not.
  fs.close_file(fs.open_file("M@G.TXT", FileMode::write));
  EXPECT_TRUE(os.exists("M@G.TXT"));
  os.remove("M@G.TXT");
  const Opening opened = fs.try_open_existing_file("RO.TXT", FileMode::read);
  EXPECT_EQ(opened.failure, 0);
  EXPECT_EQ(fs.read_line(opened.handle), "r");
  fs.close_file(opened.handle);
  EXPECT_EQ(failure_code([&] { fs.open_file("R.DAT", FileMode::record, 0); }),
            failure::invalid_argument);

  // A failure after the door has opened the file still closes it.
  os.put("T.TXT", "abc");
  // Appending has to know the size to find where to start, and writing has to cut the old
  // contents. Both steps come after the door has given a handle, so a failure in them must give
  // that handle back.
  os.fail_on(FileOp::size, "T.TXT", failure::device_io_error);
  EXPECT_EQ(failure_code([&] { fs.open_file("T.TXT", FileMode::append); }),
            failure::device_io_error);
  os.fail_on(FileOp::truncate, "T.TXT", failure::device_io_error);
  EXPECT_EQ(failure_code([&] { fs.open_file("T.TXT", FileMode::write); }),
            failure::device_io_error);
  EXPECT_EQ(os.open_count(), 0);
  // The failed openings left no entry in the table either, so there is nothing here that could
  // fail to close.
  EXPECT_EQ(failure_code([&] { fs.close_all_files(); }), 0);
}

// Write mode empties the file at the opening, even when nothing is written, and puts out the bytes
// exactly as given; write_line adds CR LF and write_text adds nothing.
TEST_F(FilesTest, WriteModeCreatesOrEmptiesAndWritesExactBytes) {
  os.put("OLD.TXT", "old contents");
  fs.close_file(fs.open_file("OLD.TXT", FileMode::write));
  EXPECT_EQ(os.get("OLD.TXT"), "");

  const FileHandle f = fs.open_file("NEW.TXT", FileMode::write);
  fs.write_text(f, "Your request contained ");
  // A number goes out with a blank or a minus sign before it and a blank behind it. So 3 becomes "
  // 3 ", and with the blanks of the texts around it two stand on each side in the result.
  fs.write_number(f, 3);
  fs.write_line(f, " invalid lines.");
  fs.write_line(f, "");
  fs.write_text(f, "a\r\nb");
  fs.write_number(f, 12);
  // The lowest 16-bit value; its minus sign takes the place of the leading blank.
  fs.write_number(f, -32768);
  fs.close_file(f);
  EXPECT_EQ(os.get("NEW.TXT"),
            "Your request contained  3  invalid lines.\r\n\r\na\r\nb 12 -32768 ");
}

// An append starts at the first end-of-file mark among the last 128 bytes, else behind the last
// byte. The old tail is written over, not cut: "C" at offset 2 of AB, mark, XYZ gives ABCXYZ.
TEST_F(FilesTest, AppendStartsAtTheEndOrAtAnEndOfFileMarkNearIt) {
  struct Case {
    const char* label;
    std::optional<Text> before;
    Text written;
    Text after;
  };
  // These two lengths stand on either side of the limit: with 127 bytes behind it the mark is the
  // 128th byte from the end and is found, with 128 behind it it is the 129th and counts as data.
  const Text far(128, 'x');
  const Text near(127, 'x');
  const Case cases[] = {
      {"missing file is created", std::nullopt, "NEW", "NEW"},
      {"empty file", "", "N", "N"},
      {"after the last byte", "AB", "C", "ABC"},
      {"over a last byte 26", "AB\x1a", "CD", "ABCD"},
      {"bytes behind the mark stay", "AB\x1aXYZ", "C", "ABCXYZ"},
      {"bytes behind the mark overwritten", "AB\x1aXYZ", "CDEFG", "ABCDEFG"},
      {"the first of two marks",
       "A\x1a"
       "B\x1a",
       "C", "ACB\x1a"},
      {"mark among the last 128 bytes", "A\x1a" + near, "C", "AC" + near},
      {"mark further back is left", "A\x1a" + far, "C", "A\x1a" + far + "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The file left by the previous row must go, or the row for a missing file would append to it.
    if (os.exists("APP.TXT")) os.remove("APP.TXT");
    if (c.before) os.put("APP.TXT", *c.before);
    const FileHandle f = fs.open_file("APP.TXT", FileMode::append);
    fs.write_text(f, c.written);
    fs.close_file(f);
    EXPECT_EQ(os.get("APP.TXT"), c.after);
  }
}

// A file may be open twice unless one of the two openings is in write or append mode; then the
// second is refused with 55, whichever came first. Record mode does not count as writing here,
// although it can write.
TEST_F(FilesTest, AFileMayBeOpenTwiceOnlyWithoutWriting) {
  using enum FileMode;
  struct Case {
    FileMode first;
    FileMode second;
    int code;
  };
  const Case cases[] = {
      {read, read, 0},    {record, record, 0}, {record, byte, 0},  {read, byte, 0},
      {read, write, 55},  {write, read, 55},   {read, append, 55}, {append, record, 55},
      {write, write, 55}, {record, write, 55}, {byte, append, 55}, {append, append, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + " then " +
                 std::to_string(static_cast<int>(c.second)));
    os.put("C:\\BB\\SAME.DAT", "keep");
    // The handle is not kept, since close_all_files ends the row.
    fs.open_file("C:\\BB\\SAME.DAT", c.first, 4);
    // The other separator names the same file.
    EXPECT_EQ(failure_code([&] { fs.open_file("C:/BB/SAME.DAT", c.second, 4); }), c.code);
    // An opening in write mode has already emptied the file itself, so its contents say nothing
    // about the second opening.
    if (c.first != write) {
      EXPECT_EQ(os.get("C:\\BB\\SAME.DAT"), "keep");
    }
    fs.close_all_files();
    EXPECT_EQ(os.open_count(), 0);
  }
  // A refused write opening never empties the file that is open.
  os.put("IDX.DAT", "records");
  const FileHandle index = fs.open_file("IDX.DAT", FileMode::record, 7);
  // The conflict has to be found before the file is cut, or the refusal would come after the
  // records are gone.
  EXPECT_EQ(failure_code([&] { fs.open_file("IDX.DAT", FileMode::write); }), 55);
  EXPECT_EQ(fs.read_record(index, 1), "records");
}

// A pattern is checked against the open files as a whole before anything is removed, so it removes
// all its matches or none.
TEST_F(FilesTest, DeleteRemovesEveryMatchOrNothing) {
  os.put("C:\\WP\\0L.WP", "1");
  os.put("C:\\WP\\1L.WP", "2");
  os.put("C:\\WP\\0L.TXT", "3");
  os.put("C:\\WP\\KEEP.WP", "4");
  // The question mark stands for exactly one character: 0L.WP and 1L.WP match, KEEP.WP does not,
  // and 0L.TXT differs in its extension.
  fs.delete_file("C:\\WP\\?L.WP");
  EXPECT_EQ(os.removed(), (std::vector<Text>{"C:\\WP\\0L.WP", "C:\\WP\\1L.WP"}));

  struct Case {
    const char* label;
    Text name;
    int code;
  };
  // An empty name fails as file not found here, while an opening with one fails as a bad file
  // number.
  const Case cases[] = {
      {"no match for a pattern", "C:\\WP\\*.MSG", failure::file_not_found},
      {"missing file", "C:\\WP\\0L.WP", failure::file_not_found},
      {"missing directory", "C:\\NO\\X.WP", failure::path_not_found},
      {"empty name", "", failure::file_not_found},
      {"open file", "C:\\WP\\0L.TXT", failure::file_already_open},
      {"pattern matching an open file", "C:\\WP\\*", failure::file_already_open},
  };
  // Kept open through the rows below so that both the plain name and the pattern that covers it
  // run into an open file.
  const FileHandle f = fs.open_file("C:\\WP\\0L.TXT", FileMode::read);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failure_code([&] { fs.delete_file(c.name); }), c.code);
  }
  EXPECT_EQ(os.removed().size(), 2u);  // the refused pattern removed nothing at all
  fs.close_file(f);
  // With the file closed, the same pattern goes through and takes KEEP.WP and 0L.TXT.
  fs.delete_file("C:\\WP\\*");
  EXPECT_TRUE(os.names().empty());

  os.put("LOG.TXT", "x");
  os.fail_on(FileOp::remove, "LOG", failure::path_file_access_error);
  EXPECT_EQ(failure_code([&] { fs.delete_file("LOG.TXT"); }), failure::path_file_access_error);
}

// Record n starts at (n - 1) times the record length, so numbers start at 1. Reading past the end
// gives NUL bytes instead of a failure, and a record written must have exactly the record length.
TEST_F(FilesTest, RecordsAreReadAndWrittenByNumber) {
  os.put("IDX.DAT", "AAAABBBBCC");
  const FileHandle f = fs.open_file("IDX.DAT", FileMode::record, 4);
  EXPECT_EQ(fs.read_record(f, 1), "AAAA");
  // Record 3 starts at offset 8 of a file of 10 bytes: two bytes are stored, the other two are
  // filled with NUL.
  EXPECT_EQ(fs.read_record(f, 3), Text("CC\0\0", 4));  // partly beyond the end
  EXPECT_EQ(fs.read_record(f, 9), Text(4, '\0'));      // wholly beyond it
  // Into a buffer of the caller's: what lay there before never shows through.
  char into[4] = {'x', 'x', 'x', 'x'};
  fs.read_record(f, 3, into);
  EXPECT_EQ(Text(into, 4), Text("CC\0\0", 4));
  fs.write_record(f, 2, "bbbb");
  // Record 5 starts at offset 16 and the file ended at 10, so the six bytes between become NUL and
  // the file grows to 20.
  fs.write_record(f, 5, "EEEE");  // lengthens the file
  EXPECT_EQ(fs.file_size(f), 20);
  EXPECT_EQ(os.get("IDX.DAT"), Text("AAAAbbbbCC\0\0\0\0\0\0EEEE", 20));
  struct Case {
    const char* label;
    std::function<void()> step;
    int code;
  };
  const Case cases[] = {
      {"read record 0", [&] { fs.read_record(f, 0); }, failure::bad_record_number},
      {"read record -1", [&] { fs.read_record(f, -1); }, failure::bad_record_number},
      {"write record 0", [&] { fs.write_record(f, 0, "ZZZZ"); }, failure::bad_record_number},
      {"short record", [&] { fs.write_record(f, 1, "ZZZ"); }, failure::invalid_argument},
      {"long record", [&] { fs.write_record(f, 1, "ZZZZZ"); }, failure::invalid_argument},
      {"short buffer", [&] { fs.read_record(f, 1, std::span<char>(into, 3)); },
       failure::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(failure_code(c.step), c.code);
  }
  // Record 1 was the target of the short and the long write, and neither may have written part of
  // it.
  EXPECT_EQ(os.get("IDX.DAT")->substr(0, 4), "AAAA");
  fs.close_file(f);

  fs.close_file(fs.open_file("NEW.DAT", FileMode::record, 272));
  EXPECT_EQ(os.get("NEW.DAT"), "");  // created empty
}

// Record and byte mode ask for a file that may be read only: the opening then falls back to
// reading, and a refusal comes first with a write. Write and append mode have no such fallback, as
// OpenFailuresLeaveNothingOpen shows.
TEST_F(FilesTest, ReadOnlyFilesOpenForReadingInRecordAndByteMode) {
  os.put("RO.DAT", "ABCD");
  os.set_read_only("RO.DAT", true);
  const FileHandle r = fs.open_file("RO.DAT", FileMode::record, 2);
  EXPECT_EQ(fs.read_record(r, 2), "CD");
  EXPECT_EQ(failure_code([&] { fs.write_record(r, 1, "xx"); }), failure::path_file_access_error);
  const FileHandle b = fs.open_file("RO.DAT", FileMode::byte);
  EXPECT_EQ(fs.read_bytes(b, 3), "ABC");
  fs.close_all_files();
  EXPECT_EQ(os.get("RO.DAT"), "ABCD");

  // Only a refusal of access falls back; any other failure is reported.
  os.fail_on(FileOp::open, "BUSY", failure::permission_denied);
  EXPECT_EQ(failure_code([&] { fs.open_file("BUSY.DAT", FileMode::byte); }),
            failure::permission_denied);
}

// The size a caller sees includes what it has written so far. Asking for it writes the held bytes
// out, which is why the door has "abc" while the file is still open.
TEST_F(FilesTest, SizeCountsBytesNotYetWrittenOut) {
  const FileHandle f = fs.open_file("W.TXT", FileMode::write);
  fs.write_text(f, "abc");
  EXPECT_EQ(fs.file_size(f), 3);
  EXPECT_EQ(os.get("W.TXT"), "abc");
  fs.write_line(f, "de");
  EXPECT_EQ(fs.file_size(f), 7);
  fs.close_file(f);
  EXPECT_EQ(os.get("W.TXT"), "abcde\r\n");

  os.put("A.TXT", "12\x1a");
  const FileHandle a = fs.open_file("A.TXT", FileMode::append);
  // The end-of-file mark still counts, because nothing has been written over it yet. The append
  // starts on it at offset 2, so four bytes give a size of 6, not 7.
  EXPECT_EQ(fs.file_size(a), 3);
  fs.write_text(a, "3456");
  EXPECT_EQ(fs.file_size(a), 6);
  fs.close_file(a);

  os.put("R.TXT", "one\r\ntwo\r\n");
  const FileHandle r = fs.open_file("R.TXT", FileMode::read);
  EXPECT_EQ(fs.read_line(r), "one");
  EXPECT_EQ(fs.file_size(r), 10);
  EXPECT_EQ(fs.read_line(r), "two");  // taking the size does not move the position
  fs.close_file(r);
}

// Writes about 160 KB in lines of differing length, then one text of 70000 bytes, so that held
// bytes go out in the middle of lines and one write is larger than 64 KiB. The order and the
// number of bytes must come out unchanged.
TEST_F(FilesTest, LargeWritesArriveWhole) {
  Text expected;
  const FileHandle f = fs.open_file("BIG.TXT", FileMode::write);
  for (int i = 0; i < 3000; ++i) {
    const Text line = std::to_string(i) + Text(static_cast<std::size_t>(i % 97), '.');
    fs.write_line(f, line);
    expected += line + "\r\n";
  }
  fs.write_text(f, Text(70000, 'z'));
  expected += Text(70000, 'z');
  fs.close_file(f);
  EXPECT_EQ(os.get("BIG.TXT"), expected);
}

// Small writes are held back, so a full disk shows at the next flush, not at the write. The
// failure must reach the caller, and the handle must be gone all the same.
TEST_F(FilesTest, AWriteThatFailsIsReportedAndTheFileStillCloses) {
  os.fail_on(FileOp::write, "FULL", failure::disk_full);
  const FileHandle f = fs.open_file("FULL.TXT", FileMode::write);
  fs.write_line(f, "held back");
  EXPECT_EQ(failure_code([&] { fs.close_file(f); }), failure::disk_full);
  EXPECT_EQ(os.open_count(), 0);
  // The failed close has freed the slot, so this second one finds nothing open and does nothing.
  EXPECT_EQ(failure_code([&] { fs.close_file(f); }), 0);

  const FileHandle g = fs.open_file("FULL.TXT", FileMode::append);
  fs.write_text(g, "x");
  // Taking the size writes the held bytes out and so meets the full disk; unlike a failed close it
  // leaves the file open, which the count of 3 below relies on.
  EXPECT_EQ(failure_code([&] { fs.file_size(g); }), failure::disk_full);

  // close_all_files closes every file and reports the first failure.
  fs.open_file("OK.TXT", FileMode::write);
  fs.write_text(g, "y");
  os.fail_on(FileOp::write, "IO", failure::device_io_error);
  fs.write_text(fs.open_file("IO.TXT", FileMode::write), "z");
  EXPECT_EQ(os.open_count(), 3);
  // Handle 1 fails with the full disk and handle 3 with the device error. The first is reported,
  // and the failure must not keep the later files from being closed.
  EXPECT_EQ(failure_code([&] { fs.close_all_files(); }), failure::disk_full);
  EXPECT_EQ(os.open_count(), 0);
  EXPECT_EQ(os.get("OK.TXT"), "");
}

// The destructor writes held bytes out and closes everything. A failure in it must not get out,
// since an exception leaving a destructor ends the program.
TEST_F(FilesTest, TheEndOfTheFileSystemClosesEverything) {
  MemoryFiles door;
  door.fail_on(FileOp::write, "BAD", failure::disk_full);
  door.put("R.TXT", "r");
  {
    FileSystem scoped(door);
    scoped.write_line(scoped.open_file("LOG.TXT", FileMode::append), "entry");
    // Its bytes cannot be written when the scope ends. The file opened after it must be closed
    // nevertheless.
    scoped.write_line(scoped.open_file("BAD.TXT", FileMode::write), "lost");
    scoped.open_file("R.TXT", FileMode::read);
  }
  EXPECT_EQ(door.open_count(), 0);
  // The same of close_all_files, over a table that holds a closed slot among open ones and is
  // as full as its storage (four entries in four places), so that a step past its end is a read
  // past the storage, which the sanitizer build catches.
  {
    // The handles are 1 to 4, and closing the first leaves an empty slot at the front that
    // close_all_files has to step over.
    FileSystem scoped(door);
    const FileHandle first = scoped.open_file("R.TXT", FileMode::read);
    for (int i = 0; i < 3; ++i) scoped.open_file("R.TXT", FileMode::read);
    scoped.close_file(first);
    scoped.close_all_files();
    EXPECT_EQ(door.open_count(), 0);
  }
  EXPECT_EQ(door.get("LOG.TXT"), "entry\r\n");
}

// Every step of a replacement that fails leaves the old file whole (or, once renamed, the new
// one) and no temporary behind.
TEST_F(FilesTest, AReplacedFileIsTheOldOneOrTheNewOneNeverPartOfOne) {
  struct Case {
    const char* name;
    FileOp op;
    int code;
    bool renamed;
  };
  // The rename is the turning point: a step that fails before it leaves the old bytes. When the
  // directory's flush fails, the new bytes are already in place and the failure is still reported.
  // The first row arms nothing, so its operation has no meaning.
  const std::vector<Case> cases = {
      {"no failure", FileOp::open, 0, true},
      {"where it goes", FileOp::replace_target, failure::device_io_error, false},
      {"temporary refused", FileOp::create_new, failure::too_many_files, false},
      {"disk full", FileOp::write, failure::disk_full, false},
      {"attributes", FileOp::attributes, failure::path_file_access_error, false},
      {"sync", FileOp::sync, failure::device_io_error, false},
      {"close", FileOp::close, failure::device_io_error, false},
      {"rename", FileOp::replace, failure::path_file_access_error, false},
      {"the directory's flush", FileOp::sync_directory, failure::device_io_error, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles door;
    FileSystem files(door);
    door.put("WP\\LAST.WPS", " 1234\r\n");
    if (c.code != 0) door.fail_on(c.op, "", c.code);
    EXPECT_EQ(failure_code([&] { files.replace_file("WP\\LAST.WPS", " 1300\r\n"); }), c.code);
    EXPECT_EQ(door.get("WP\\LAST.WPS"), c.renamed ? " 1300\r\n" : " 1234\r\n");
    // The directory holds the file and nothing else, so a temporary that was made has been removed
    // again in each failing row.
    EXPECT_EQ(door.names(), std::vector<Text>{"WP\\LAST.WPS"});
    EXPECT_EQ(door.open_count(), 0);
  }
  // The bytes and the attributes reach the disk before the rename makes them the file, and the
  // rename before the replacement is done.
  MemoryFiles door;
  FileSystem files(door);
  EXPECT_EQ(files.replace_file("NEW.TXT", "new"), Replacement::replaced);
  std::vector<FileOp> kinds;
  // Only the kinds are compared, in order. A step moved in replace_file fails here even when the
  // final bytes are right.
  for (const FileOperation& op : door.operations()) kinds.push_back(op.op);
  EXPECT_EQ(kinds, (std::vector<FileOp>{FileOp::replace_target, FileOp::create_new, FileOp::write,
                                        FileOp::attributes, FileOp::sync, FileOp::close,
                                        FileOp::replace, FileOp::sync_directory}));
  EXPECT_EQ(door.operations()[1].name, "KOLPAR-00000001.TMP");
  EXPECT_EQ(door.operations().back().name, "NEW.TXT");
  EXPECT_EQ(door.get("NEW.TXT"), "new");
}

// The temporary of a replacement stands in the directory of the file it replaces, after the
// drive when the name has no directory part: it never reaches a directory the run does not use.
TEST_F(FilesTest, TheTemporaryOfAReplacementStandsBesideTheFile) {
  // The temporary takes over the name up to and including its last separator, or the colon of a
  // bare drive. A rename needs both names on one file system, which a temporary elsewhere could
  // not promise.
  const std::pair<const char*, const char*> cases[] = {
      {"LAST.WPS", "KOLPAR-00000001.TMP"},
      {"WP\\LAST.WPS", "WP\\KOLPAR-00000001.TMP"},
      {"C:LAST.WPS", "C:KOLPAR-00000001.TMP"},
      {"C:\\BB\\WP\\LAST.WPS", "C:\\BB\\WP\\KOLPAR-00000001.TMP"},
  };
  for (const auto& [name, temporary] : cases) {
    SCOPED_TRACE(name);
    MemoryFiles door;
    door.make_directory("WP");
    door.make_directory("C:\\BB\\WP");
    FileSystem files(door);
    files.replace_file(name, " 1300\r\n");
    EXPECT_EQ(door.written(), (std::vector<Text>{temporary, name}));
  }

  // The form is strict, because leftovers are removed by it: exactly eight hex digits in upper
  // case, nothing before or behind them, and only the last part of the name is looked at. In the
  // final row that part is X.
  const std::pair<Text, bool> names[] = {
      {"KOLPAR-0123ABCD.TMP", true},     {"WP\\KOLPAR-DEADBEEF.TMP", true},
      {"C:KOLPAR-00000000.TMP", true},   {"a/KOLPAR-FFFFFFFF.TMP", true},
      {"kolpar-0123abcd.tmp", false},    {"KOLPAR-0123abcd.TMP", false},
      {"KOLPAR-0123ABC.TMP", false},     {"KOLPAR-0123ABCDE.TMP", false},
      {"KOLPAR-0123ABCG.TMP", false},    {"KOLPAR.TMP", false},
      {"XKOLPAR-0123ABCD.TMP", false},   {"KOLPAR-0123ABCD.TMP.BAK", false},
      {"KOLPAR-0123ABCD.TMP\\X", false},
  };
  for (const auto& [name, temporary] : names) EXPECT_EQ(is_temporary_name(name), temporary) << name;
  EXPECT_EQ(temporary_name("WP\\", 0xDEADBEEF), "WP\\KOLPAR-DEADBEEF.TMP");
  // The number is padded with zeros to eight digits: 10 gives 0000000A.
  EXPECT_EQ(temporary_name("", 10), "KOLPAR-0000000A.TMP");
}

// A name that something else already stands under is never written, removed or followed:
// another is tried, up to a bound.
TEST_F(FilesTest, ATakenTemporaryNameIsLeftAloneAndAnotherTried) {
  MemoryFiles door;
  FileSystem files(door);
  // The door numbers its temporaries from 1 here, so the first try meets a file, the second a
  // directory, and the third goes through.
  door.put("WP\\KOLPAR-00000001.TMP", "someone's");
  door.make_directory("WP\\KOLPAR-00000002.TMP");
  files.replace_file("WP\\LAST.WPS", " 1300\r\n");
  EXPECT_EQ(door.get("WP\\KOLPAR-00000001.TMP"), "someone's");
  EXPECT_EQ(door.written(), (std::vector<Text>{"WP\\KOLPAR-00000003.TMP", "WP\\LAST.WPS"}));
  EXPECT_EQ(door.names(), (std::vector<Text>{"WP\\KOLPAR-00000001.TMP", "WP\\LAST.WPS"}));
  // A name that was found taken must not be cleaned up as if the replacement had made it.
  EXPECT_EQ(door.removed(), std::vector<Text>{});

  // A door that answers every name as taken.
  struct OneNumber : MemoryFiles {
    // The same number comes back for each try, so the search can end only at its bound; without
    // one this test would not return.
    std::uint32_t temporary_number() override { return 7; }
  } stuck;
  FileSystem stuck_files(stuck);
  stuck.put("KOLPAR-00000007.TMP", "taken");
  EXPECT_EQ(failure_code([&] { stuck_files.replace_file("LAST.WPS", "x"); }),
            failure::path_file_access_error);
  EXPECT_EQ(stuck.names(), std::vector<Text>{"KOLPAR-00000007.TMP"});
}

// Where a file cannot be replaced whole, its bytes go into it from its start and it is cut to
// their length; a caller that never writes in place gets the replacement where one can be made
// and a refusal naming the directory where none can.
TEST_F(FilesTest, WhereAFileCannotBeReplacedWholeItIsWrittenInPlace) {
  const Text old_bytes = " 1234\r\n";
  const Text new_bytes = " 99\r\n";
  // The bytes of a row are compared only when given, since a FIFO or a file that was not created
  // has none to compare. The last field counts only for rows that succeed.
  struct Case {
    const char* name;
    std::function<void(MemoryFiles&)> setup;
    bool may_write_in_place;
    int code;
    Text context;  // of the failure
    std::optional<Text> bytes;
    bool in_place;
  };
  // Gives the file two names, with the flag saying whether the run's own user owns it.
  const auto linked = [](bool own) {
    return [own](MemoryFiles& door) { door.set_facts("WP\\LAST.WPS", own, 2, 0600); };
  };
  const auto read_only_directory = [](MemoryFiles& door) { door.set_read_only("WP", true); };
  const auto fifo = [](MemoryFiles& door) { door.make_fifo("WP\\LAST.WPS"); };
  const auto no_new_file = [](MemoryFiles& door) {
    door.fail_on(FileOp::create_new, "", failure::path_file_access_error);
  };
  const auto missing = [](MemoryFiles& door) {
    door.remove("WP\\LAST.WPS");
    door.set_read_only("WP", true);
  };
  // The rows vary owner, directory and kind of file. The run's own file of two names is written in
  // place, somebody else's is replaced. Where the directory takes no temporary, an existing file
  // is written in place if that is allowed, else the refusal names the directory. A new file has
  // nothing to write into, so it is refused either way, and a FIFO is neither replaced nor
  // written.
  const std::vector<Case> cases = {
      {"other links, the run's own file", linked(true), true, 0, "", new_bytes, true},
      {"other links, never in place", linked(true), false, 0, "", new_bytes, false},
      {"other links, somebody else's file", linked(false), true, 0, "", new_bytes, false},
      {"a directory that may not be written", read_only_directory, true, 0, "", new_bytes, true},
      {"the same, never in place", read_only_directory, false, failure::path_file_access_error,
       "WP\\", old_bytes, false},
      {"a new file there", missing, true, failure::path_file_access_error,
       "WP\\KOLPAR-00000001.TMP", std::nullopt, false},
      {"a new file, never in place", missing, false, failure::path_file_access_error, "WP\\",
       std::nullopt, false},
      {"the temporary refused", no_new_file, true, 0, "", new_bytes, true},
      {"the temporary refused, never in place", no_new_file, false, failure::path_file_access_error,
       "WP\\", old_bytes, false},
      {"a FIFO", fifo, true, failure::path_file_access_error, "WP\\LAST.WPS", std::nullopt, false},
      {"a FIFO, never in place", fifo, false, failure::path_file_access_error, "WP\\LAST.WPS",
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles door;
    FileSystem files(door);
    door.put("WP\\LAST.WPS", old_bytes);
    c.setup(door);
    int code = 0;
    Text context;
    Replacement done = Replacement::replaced;
    // The failure is caught here rather than through failure_code, because the name it carries is
    // checked as well as its number.
    try {
      done = files.replace_file("WP\\LAST.WPS", new_bytes,
                                ReplaceOptions{.may_write_in_place = c.may_write_in_place});
    } catch (const Failure& failed) {
      code = failed.code();
      context = failed.context();
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(context, c.context);
    if (c.bytes) {
      EXPECT_EQ(door.get("WP\\LAST.WPS"), c.bytes);
    }
    if (code == 0) {
      EXPECT_EQ(done == Replacement::written_in_place, c.in_place);
    }
    // The names that remain differ from row to row, so the check looks for the form of a temporary
    // instead of comparing a fixed list.
    for (const Text& name : door.names()) EXPECT_FALSE(is_temporary_name(name)) << name;
    EXPECT_EQ(door.open_count(), 0);
  }
}

// A caller that brings the whole file system to the disk later skips the directory's flush; a
// file nobody else may read keeps the temporary's mode and owner.
TEST_F(FilesTest, TheFlushesOfAReplacementAreTheCallersToChoose) {
  const auto kinds = [](const MemoryFiles& door) {
    std::vector<FileOp> out;
    for (const FileOperation& op : door.operations()) out.push_back(op.op);
    return out;
  };
  MemoryFiles door;
  FileSystem files(door);
  door.make_directory("WP");
  files.replace_file("WP\\KOLPAR.JNL", "journal",
                     ReplaceOptions{.sync_directory = false, .keep_private = true});
  // Two steps of a full replacement are absent: the attributes, because the file stays private,
  // and the directory's flush. The file's own sync stays, so its bytes are on the disk before the
  // rename.
  EXPECT_EQ(kinds(door),
            (std::vector<FileOp>{FileOp::replace_target, FileOp::create_new, FileOp::write,
                                 FileOp::sync, FileOp::close, FileOp::replace}));
  // The flush that the replacement above left to its caller.
  files.sync_file_systems({"WP\\"});
  EXPECT_EQ(door.operations().back().op, FileOp::sync_file_systems);
  EXPECT_EQ(door.operations().back().name, "WP\\");
  door.fail_on(FileOp::sync_file_systems, "", failure::device_io_error);
  EXPECT_EQ(failure_code([&] { files.sync_file_systems({""}); }), failure::device_io_error);
}

// Only what a replacement of the run's own left is removed: the user's own regular files of a
// temporary's name.
TEST_F(FilesTest, LeftoverTemporariesOfTheUserAreRemovedAndNothingElse) {
  MemoryFiles door;
  FileSystem files(door);
  // Each of these fails one condition: another owner (set below), a lower-case digit, no number, a
  // G that is no hex digit, a plain name, and a place in a subdirectory, which is not searched.
  const std::vector<Text> kept = {"WP\\KOLPAR-89ABCDEF.TMP",
                                  "WP\\KOLPAR-0000000a.TMP",
                                  "WP\\KOLPAR.TMP",
                                  "WP\\KOLPAR-0000000G.TMP",
                                  "WP\\LAST.WPS",
                                  "WP\\SUB\\KOLPAR-00000002.TMP"};
  for (const Text& name : kept) door.put(name, "x");
  door.set_facts("WP\\KOLPAR-89ABCDEF.TMP", false, 1, 0600);  // somebody else's
  door.make_fifo("WP\\KOLPAR-00000001.TMP");
  // One real leftover in each of the two directories, so that the first call can be seen to leave
  // the other directory alone.
  door.put("WP\\KOLPAR-0000000A.TMP", "left");
  door.put("KOLPAR-00000003.TMP", "left");
  files.remove_leftover_temporaries("WP");
  EXPECT_EQ(door.removed(), std::vector<Text>{"WP\\KOLPAR-0000000A.TMP"});
  files.remove_leftover_temporaries("");
  // The door's list of removals grows over both calls, so the first name stands in it again.
  EXPECT_EQ(door.removed(), (std::vector<Text>{"WP\\KOLPAR-0000000A.TMP", "KOLPAR-00000003.TMP"}));
  for (const Text& name : kept) EXPECT_TRUE(door.exists(name)) << name;
  EXPECT_TRUE(door.exists("WP\\KOLPAR-00000001.TMP"));
  // A directory that is not there holds no leftovers, so this must go through without a failure.
  EXPECT_EQ(failure_code([&] { files.remove_leftover_temporaries("NOWHERE\\"); }), 0);
}

// The bytes may have been written and the close may still fail; the caller has to hear of it, as
// the file cannot be counted as written.
TEST_F(FilesTest, AFailedCloseIsAFailedWrite) {
  os.fail_on(FileOp::close, "OUT", failure::device_io_error);
  const FileHandle f = fs.open_file("OUT.TXT", FileMode::write);
  fs.write_text(f, "x");
  EXPECT_EQ(failure_code([&] { fs.close_file(f); }), failure::device_io_error);
  EXPECT_EQ(os.open_count(), 0) << "the handle is gone all the same";
  // The armed failure still stands, so this file, open for reading, fails to close too, and
  // close_all_files must report it.
  fs.open_file("OUT.TXT", FileMode::read);
  EXPECT_EQ(failure_code([&] { fs.close_all_files(); }), failure::device_io_error);
  EXPECT_EQ(os.open_count(), 0);
}

// A failed append to a file the host imports is cut back, so no torn message stays at its end;
// bytes an end-of-file mark held are put back too.
TEST_F(FilesTest, AFailedAppendIsCutBackToTheFileItWas) {
  // A file that is not there yet, a plain one, and one whose mark and tail lie where the append
  // begins, so that bytes written over have to be restored.
  for (const Text& before : {Text(), Text("SP A\r\n/EX\r\n"),
                             Text("SP A\r\n\x1a"
                                  "tail")}) {
    SCOPED_TRACE(before);
    MemoryFiles door;
    FileSystem files(door);
    if (!before.empty()) door.put("CONTINUE.OUT", before);
    const FileHandle f = files.open_file("CONTINUE.OUT", FileMode::append);
    files.write_text(f, Text(70000, 'm'));  // the first part goes out at once
    files.write_text(f, "the rest");
    // Counts from the operations done so far, so the first write goes through and the one at the
    // close fails. The cut must then take back the 70000 bytes already in the file, not just the
    // last part.
    door.fail_at(door.operations().size() + 1, failure::disk_full);  // the next write
    EXPECT_EQ(failure_code([&] { files.close_file(f); }), failure::disk_full);
    // In the first round the file did not exist; it remains, cut to nothing, since get gives an
    // empty text and not none.
    EXPECT_EQ(door.get("CONTINUE.OUT"), before);
  }
}

// The point is taken once and the append may be placed again later, as after a stop between the
// two. place_append compares what stands at the point with the message and writes only when it is
// not there whole.
TEST_F(FilesTest, APlacedAppendIsSafeToRepeat) {
  const Text message = "SP B\r\n/EX\r\n";
  struct Case {
    const char* name;
    Text before;  // the file when the point is taken
    Text now;     // the file when the append is placed
    Text expected;
  };
  // In the torn row the point is offset 6 and the stray "SP" there is written over. In the row
  // with the tail, the 11 bytes of the message replace the mark and 10 of the 20 letters, so 10
  // stay. In the last row the file has become shorter than the point, and the message starts at
  // its beginning.
  const std::vector<Case> cases = {
      {"appended", "SP A\r\n", "SP A\r\n", "SP A\r\n" + message},
      {"already whole", "SP A\r\n", "SP A\r\n" + message, "SP A\r\n" + message},
      {"torn", "SP A\r\n", "SP A\r\nSP", "SP A\r\n" + message},
      {"over an end-of-file mark", "SP A\r\n\x1a", "SP A\r\n\x1a", "SP A\r\n" + message},
      {"a longer tail behind the mark stays", "X\x1a" + Text(20, 't'), "X\x1a" + Text(20, 't'),
       "X" + message + Text(10, 't')},
      {"missing file", "", "", message},
      {"taken in by the host since", "SP A\r\n", "", message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles door;
    FileSystem files(door);
    if (!c.before.empty()) door.put("CONTINUE.OUT", c.before);
    const AppendPoint point = files.append_point("CONTINUE.OUT");
    // Stands for what happened to the file between taking the point and placing the append.
    door.put("CONTINUE.OUT", c.now);
    files.place_append("CONTINUE.OUT", point, message);
    EXPECT_EQ(door.get("CONTINUE.OUT"), c.expected);
    // The repeat is left out where the file has become shorter: the message then begins at 0 while
    // the point still says 6.
    if (c.now.size() >= c.before.size()) {
      files.place_append("CONTINUE.OUT", point, message);
      EXPECT_EQ(door.get("CONTINUE.OUT"), c.expected) << "once more";
    }
    EXPECT_EQ(door.open_count(), 0);
  }

  MemoryFiles door;
  FileSystem files(door);
  door.put("CONTINUE.OUT", "SP A\r\n\x1a");
  const AppendPoint point = files.append_point("CONTINUE.OUT");
  door.fail_on(FileOp::write, "CONTINUE", failure::disk_full);
  EXPECT_EQ(failure_code([&] { files.place_append("CONTINUE.OUT", point, message); }),
            failure::disk_full);
  // The write over the mark failed, so the mark has to be there again, not just the length.
  EXPECT_EQ(door.get("CONTINUE.OUT"), "SP A\r\n\x1a");
}

// A file of several names that is not to be written in place (another user's, here) takes a
// write or an append into a copy renamed over it: the name gets the new bytes, with the file's
// rights, and nothing of the copy is left. A copy that fails anywhere leaves the file as it was
// and removes itself.
TEST_F(FilesTest, AWriteIntoAFileOfSeveralNamesGoesIntoACopy) {
  // The mark stands at offset 11, behind 6 and 5 bytes of text. Both rows write there, one by the
  // number and one through append_point, so both expect the same 17 bytes.
  const Text old_bytes = "SP A\r\n/EX\r\n\x1a";
  struct Case {
    const char* what;
    std::function<void(FileSystem&)> write;
    Text expected;
  };
  const Case cases[] = {
      {"a write at an offset",
       [](FileSystem& files) { files.write_at("CONTINUE.OUT", 11, "SP B\r\n"); },
       "SP A\r\n/EX\r\nSP B\r\n"},
      {"a placed append over the end mark",
       [](FileSystem& files) {
         files.place_append("CONTINUE.OUT", files.append_point("CONTINUE.OUT"), "SP B\r\n");
       },
       "SP A\r\n/EX\r\nSP B\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles door;
    FileSystem files(door);
    door.put("CONTINUE.OUT", old_bytes);
    // Not the run's own file, and two names: this is what sends both writes into a copy.
    door.set_facts("CONTINUE.OUT", false, 2, 0644);
    c.write(files);
    EXPECT_EQ(door.get("CONTINUE.OUT"), c.expected);
    EXPECT_EQ(door.names(), std::vector<Text>{"CONTINUE.OUT"});
    const auto& ops = door.operations();
    // The bytes would be the same after a write in place, so the log is searched for the rename.
    EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [](const FileOperation& op) {
      return op.op == FileOp::replace && op.name == "CONTINUE.OUT";
    })) << "renamed over the file";
    EXPECT_EQ(files.facts("CONTINUE.OUT").mode, 0644u) << "the file's rights go over";
    EXPECT_EQ(door.open_count(), 0);

    // Each step of the copy failing in turn: the file stays as it was, no copy is left.
    for (const FileOp failing :
         {FileOp::create_new, FileOp::write, FileOp::attributes, FileOp::sync, FileOp::replace}) {
      SCOPED_TRACE(static_cast<int>(failing));
      MemoryFiles failed;
      // A new door for each failing step, since a failure once armed would also hit the steps
      // after it.
      FileSystem on_failed(failed);
      failed.put("CONTINUE.OUT", old_bytes);
      failed.set_facts("CONTINUE.OUT", false, 2, 0644);
      // The rename is known to the door by the name of the file, the other steps by the name of
      // the copy. With this filter the failure meets the copy's steps and not a write to the file
      // itself.
      failed.fail_on(failing, failing == FileOp::replace ? "CONTINUE" : "KOLPAR-",
                     failure::disk_full);
      EXPECT_NE(failure_code([&] { c.write(on_failed); }), 0);
      // The original is only read until the rename, so a failure up to and including it finds the
      // mark and the old length untouched.
      EXPECT_EQ(failed.get("CONTINUE.OUT"), old_bytes);
      EXPECT_EQ(failed.names(), std::vector<Text>{"CONTINUE.OUT"});
      EXPECT_EQ(failed.open_count(), 0);
    }
  }
}

}  // namespace
}  // namespace kolpar
