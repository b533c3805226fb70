// The message text reader: the file name, the size test, the routing header and its return
// path and the three ways on.
#include "store/text_reader.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/files.h"
#include "platform/memory_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// This is what text_file_name_for builds from the fixture's values: the prefix, "BB", "1234" and
// ".MSG". A change to msg_dir or number_text in the fixture must be made here too, or the tests
// put their text where the reader does not look.
constexpr const char* text_name = "C:\\BB\\MSG\\BB1234.MSG";

// Each test starts with the message directory but no text in it. The rows of one test share the
// files and the request, so whatever a row sets stays for the next unless it is set again.
class TextReaderTest : public ::testing::Test {
 protected:
  TextReaderTest() {
    parms.msg_dir = "C:\\BB\\MSG\\";
    // Without the directory, opening an absent text would fail with path_not_found, which
    // read_text_header passes on, and not with file_not_found, which it turns into text_missing.
    files.make_directory("C:\\BB\\MSG");
    request.number = 1234;
    request.number_text = "1234";
  }

  MemoryFiles files;
  // Members are initialised in the order they are declared, so `files` has to stand before the
  // FileSystem built on it.
  FileSystem fs{files};
  ParmsConfig parms;
  RequestState request;
};

TEST(TextFileName, IsTheDirectoryPrefixThenBBNumberAndMSG) {
  struct Case {
    Text msg_dir;
    Text number_text;
    Text expected;
  };
  const Case cases[] = {
      {"C:\\BB\\MSG\\", "1234", "C:\\BB\\MSG\\BB1234.MSG"},
      {"", "7", "BB7.MSG"},
      {"MSGS", "65535", "MSGSBB65535.MSG"},  // a plain prefix: no separator is added
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ParmsConfig parms;
    parms.msg_dir = c.msg_dir;
    EXPECT_EQ(text_file_name_for(parms, c.number_text), c.expected);
  }
}

// In the first row "R:1 @A" ends the search for an opening line, "R:2 @B" replaces it as the kept
// line, and the empty line, having no "R:", ends the header without being kept.
TEST_F(TextReaderTest, ReturnPathComesFromTheLastRoutingLine) {
  struct Case {
    const char* name;
    Text text;
    Text return_path;
  };
  // A last line without a line end is kept only if it is a routing line: "R:2 @B" is, "N0CALL @X"
  // is not. The "@" is looked for before the cuts, so "R:1 #:12@A" passes and is then cut after
  // its fourth byte to "R:1 ". The row with a NUL gives its lengths, 17 and 8, because a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"header, blank line, body", "R:1 @A\r\nR:2 @B\r\n\r\nN0CALL\r\n", "R:2 @B"},
      {"one-line body ends the file", "R:1 @A\r\nR:2 @B\r\nN0CALL", "R:2 @B"},
      {"body line with @ is never kept", "R:1 @A\r\nN0CALL @X", "R:1 @A"},
      {"last line is a header line", "R:1 @A\r\nR:2 @B\r\n", "R:2 @B"},
      {"last line is a header line without line end", "R:1 @A\r\nR:2 @B", "R:2 @B"},
      {"a single header line", "R:1 @A", "R:1 @A"},
      {"header line after the first line", "N0CALL\r\nR:1 @A\r\nR:2 @B", "R:2 @B"},
      {"no R:, first line without @", "N0CALL\r\nK1ABC @X\r\n", ""},
      {"leading blank lines are passed over", "\r\n   \r\n\r\nR:1 @A\r\nN0CALL\r\n", "R:1 @A"},
      {"blank line after the header is not kept", "R:1 @A\r\n   ", "R:1 @A"},
      {"only blanks and line ends", "  \r\n\r\n \r\n", ""},
      {"R: anywhere in the line", "R:1 @A\r\nxR:2 @B\r\nN0CALL", "xR:2 @B"},
      {"lower-case r: is not a header line", "R:1 @A\r\nr:2 @B\r\nN0CALL", "R:1 @A"},
      {"case and blanks are kept", "  r:1 R:x @a.b  \r\nN0CALL", "  r:1 R:x @a.b  "},
      {"both items cut, #: first",
       "R:240101/1200Z @:N0BBS.#NCA.CA.USA.NOAM #:1234 $:ABC_N0BBS\r\nN0CALL",
       "R:240101/1200Z @:N0BBS.#NCA.CA.USA.NOAM "},
      {"both items cut, $: first",
       "R:240101/1200Z @:N0BBS.#NCA.CA.USA.NOAM $:ABC_N0BBS #:1234\r\nN0CALL",
       "R:240101/1200Z @:N0BBS.#NCA.CA.USA.NOAM "},
      {"items need their blank", "R:1 @A.#NCA$:X\r\nN0CALL", "R:1 @A.#NCA$:X"},
      {"the only @ stands behind #:", "R:1 #:12@A\r\nN0CALL", "R:1 "},
      {"leading tab line is kept until replaced", "\tK1ABC @X\r\nR:1 @A\r\nN0CALL", "R:1 @A"},
      {"leading tab line kept when nothing replaces it", "\tK1ABC @X\r\n  \r\n", "\tK1ABC @X"},
      {"four bytes are scanned", "R:@X", "R:@X"},
      {"a NUL is dropped, high bytes and a bare LF stay", Text("R:1 @\xe9\0\nA\r\nN0CALL", 17),
       Text("R:1 @\xe9\nA", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.put(text_name, c.text);
    // The rows that expect an empty path pass only if the call replaces this value.
    request.return_path = "stale";
    // The size alone decides this result: even the row of blanks and line ends, which gives no
    // return path, is longer than three bytes.
    EXPECT_EQ(read_text_header(fs, parms, request), TextHeaderResult::query_lines);
    EXPECT_EQ(request.text_file_name, text_name);
    EXPECT_EQ(request.return_path, c.return_path);
    // The lookup opens the text afresh; the size test must not have touched it.
    EXPECT_EQ(files.open_count(), 0);
    EXPECT_EQ(files.get(text_name), c.text);
  }
}

TEST_F(TextReaderTest, TextOfThreeBytesOrLessHoldsNoQuery) {
  const Text texts[] = {"", "x", "\r\n", "\r\nx"};
  for (const Text& text : texts) {
    SCOPED_TRACE(text.size());
    files.put(text_name, text);

    // The row before left the update form set.
    request.update_form = false;
    EXPECT_EQ(read_text_header(fs, parms, request), TextHeaderResult::reply_at_once);
    EXPECT_EQ(request.return_path, "");

    // The update form looks its callsign up whatever the size.
    request.update_form = true;
    EXPECT_EQ(read_text_header(fs, parms, request), TextHeaderResult::update_lookup);
    EXPECT_EQ(files.get(text_name), text);
  }
}

// The open fails with file_not_found, which is caught; the form of the request then decides
// between the two results, as it does for a text of three bytes or fewer.
TEST_F(TextReaderTest, MissingTextHoldsNoQueryAndIsNotMade) {
  EXPECT_EQ(read_text_header(fs, parms, request), TextHeaderResult::reply_at_once);
  EXPECT_TRUE(request.text_missing);
  EXPECT_FALSE(files.exists(text_name));

  request.update_form = true;
  EXPECT_EQ(read_text_header(fs, parms, request), TextHeaderResult::update_lookup);
  EXPECT_TRUE(request.text_missing);

  // An empty text is still a text: the flag left set by the calls above has to be cleared.
  files.put(text_name, "");
  EXPECT_EQ(read_text_header(fs, parms, request), TextHeaderResult::update_lookup);
  EXPECT_FALSE(request.text_missing);
}

// Anybody who may write the message directory may put anything under a text's name: what a
// text may not be is judged on the opened file, before a byte of it is read.
TEST_F(TextReaderTest, ATextThatIsNoFileOrTooLargeOrLinkedUnderRootIsNotRead) {
  // The limit itself is accepted, since only a size above it is refused: 16777216 bytes are read
  // and 16777217 are not.
  const std::size_t limit = std::size_t{16} * 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t size;  // of a text of "N0CALL" lines
    bool fifo;
    std::uint64_t links;
    bool root;
    Text refusal;  // empty: read
  };
  const Case cases[] = {
      {"16 MiB", limit, false, 1, false, ""},
      {"a byte over 16 MiB", limit + 1, false, 1, false, "is a file of 16777217 bytes over 16 MiB"},
      {"two links under root", 16, false, 2, true, "is a file of 2 links under root"},
      {"two links under another user", 16, false, 2, false, ""},
      {"one link under root", 16, false, 1, true, ""},
      {"a FIFO", 0, true, 1, false, "is a FIFO"},  // last: a FIFO stays one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lines are added until the size is reached or passed, and the resize then cuts to the
    // exact byte: one byte over 16 MiB leaves a last line of just "N".
    Text text;
    while (text.size() < c.size) text += "N0CALL\r\n";
    text.resize(c.size);
    files.put(text_name, text);
    if (c.fifo) files.make_fifo(text_name);
    files.set_facts(text_name, true, c.links, 0600);
    // Set for every row because it outlasts the row. Neither root nor a second link refuses a text
    // alone, only both together.
    files.set_process_is_root(c.root);
    request.text_refusal = "left from before";
    EXPECT_EQ(read_text_header(fs, parms, request),
              c.refusal.empty() ? TextHeaderResult::query_lines : TextHeaderResult::refused);
    EXPECT_EQ(request.text_refusal, c.refusal);
    // Holds for refused texts too: open_message_text closes the handle itself before it returns a
    // refusal.
    EXPECT_EQ(files.open_count(), 0);
    if (!c.fifo) {
      EXPECT_EQ(files.get(text_name), text);
    }
  }
}

// The header is read before the form is looked at, so an update request gets its path as well. The
// cut falls just after the blank at position 7 of "R:2 @B #:99", which is why the result ends in a
// blank.
TEST_F(TextReaderTest, UpdateFormWithTextKeepsItsReturnPath) {
  files.put(text_name, "R:1 @A\r\nR:2 @B #:99\r\nN0CALL\r\n");
  request.update_form = true;
  EXPECT_EQ(read_text_header(fs, parms, request), TextHeaderResult::update_lookup);
  EXPECT_EQ(request.return_path, "R:2 @B ");
}

TEST_F(TextReaderTest, NothingOfThePreviousRequestRemains) {
  struct Case {
    const char* name;
    Text text;
    Text return_path;
    TextHeaderResult result;
  };
  // The empty text never reaches the header scan, so its path is emptied by the clearing at the
  // start of the call. "N0CALL" is scanned and kept, but has no "@" and gives an empty path.
  const Case cases[] = {
      {"no text", "", "", TextHeaderResult::reply_at_once},
      {"text with a return path", "R:1 @A\r\nN0CALL\r\n", "R:1 @A", TextHeaderResult::query_lines},
      {"text without one", "N0CALL\r\n", "", TextHeaderResult::query_lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.put(text_name, c.text);
    request.return_path = "R:9 @OLD";
    EXPECT_EQ(read_text_header(fs, parms, request), c.result);
    EXPECT_EQ(request.return_path, c.return_path);
  }
}

// The first read has no end test before it, so the failure comes from the read itself. The literal
// is in two pieces because "abc" are hex digits and would otherwise join the escape.
TEST_F(TextReaderTest, TextThatYieldsNoLineFailsWithInputPastEnd) {
  // Four bytes pass the size test, but the end-of-file mark stands first.
  files.put(text_name,
            "\x1a"
            "abc");
  EXPECT_EQ(failure_code([&] { read_text_header(fs, parms, request); }), failure::input_past_end);
}

TEST_F(TextReaderTest, OpeningFailuresReachTheCaller) {
  // This directory was never made. Only file_not_found counts as a missing text; other failures
  // are thrown on.
  parms.msg_dir = "C:\\BB\\NOWHERE\\";
  EXPECT_EQ(failure_code([&] { read_text_header(fs, parms, request); }), failure::path_not_found);

  // The directory is valid again and the text exists, so the second failure can only be the one
  // forced on the open.
  parms.msg_dir = "C:\\BB\\MSG\\";
  files.put(text_name, "R:1 @A\r\nN0CALL\r\n");
  files.fail_on(FileOp::open, "BB1234", failure::path_file_access_error);
  EXPECT_EQ(failure_code([&] { read_text_header(fs, parms, request); }),
            failure::path_file_access_error);
}

}  // namespace
}  // namespace kolpar
