// The forward file: the message appended for callsigns not found, and that no value from a
// request can start a line of its own in it.
#include "reply/forward.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/failure.h"
#include "platform/memory_files.h"
#include "platform/posix_files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// Builds a configuration and a request, lets append_forward turn them into a message and append
// it, and compares the bytes that end up in the forward file. The body is mostly set by hand,
// which tests forward_message apart from forward_body; the test with line ends inside the values
// runs both in sequence. Files live in memory except in the last test, which writes to a scratch
// directory on disk.
ParmsConfig forward_parms() {
  ParmsConfig parms;
  parms.fwd_wp_to_bbs = "Q0BBS.#REG.XX";
  parms.fwd_suffix = "WP";
  parms.bbwpag_dir = "WP\\";
  return parms;
}

// A request with the forward body its outcomes give.
struct TestRequest : RequestState {
  Text forward_body;
};

// The base request that the tests alter. The mixed case of `from` shows that the sender is written
// as it stands, and the return path begins with "R:", the condition for it to get a line.
TestRequest forward_request() {
  TestRequest request;
  request.from = "n0Call";
  request.subject = "QUERY";
  request.return_path = "R:990101/1200 @:Q2BBS.#SOUTH.XX #:123";
  request.forward_body = "K9XYZ WP\r\nW2AB WP\r\n";
  return request;
}

// Appends the forward message as a run does.
void append_forward(FileSystem& fs, const ParmsConfig& parms, const TestRequest& request) {
  const Text message = forward_message(parms, request, request.forward_body);
  // An empty body gives an empty message; leaving here keeps the forward file from being made or
  // touched.
  if (message.empty()) return;
  // The append point is looked up anew for each message, so a second one lands behind the first.
  fs.place_append(forward_file_name, fs.append_point(forward_file_name), message);
}

TEST(ForwardMessage, AppendsOneMessageToTheForwardToBbs) {
  const Text old = "SP OLD $ < X\r\nQUERY\r\n\r\nA1 WP\r\n\r\n/EX\r\n";
  struct Case {
    const char* name;
    std::function<void(TestRequest&)> change;
    Text before;  // the forward file before, if any
    Text expected;
  };
  // The body ends in CR LF and forward_message adds another, hence the empty line before "/EX". In
  // the update form the subject stands in for the body without a CR LF of its own, so "/EX"
  // follows it directly.
  const std::vector<Case> cases = {
      {"two callsigns with the return path", [](TestRequest&) {}, "",
       "SP Q0BBS.#REG.XX $ < n0Call\r\nQUERY\r\nR:990101/1200 @:Q2BBS.#SOUTH.XX #:123\r\n\r\n"
       "K9XYZ WP\r\nW2AB WP\r\n\r\n/EX\r\n"},
      {"appended after earlier messages", [](TestRequest&) {}, old,
       old + "SP Q0BBS.#REG.XX $ < n0Call\r\nQUERY\r\nR:990101/1200 @:Q2BBS.#SOUTH.XX #:123\r\n"
             "\r\nK9XYZ WP\r\nW2AB WP\r\n\r\n/EX\r\n"},
      {"no return path",
       [](TestRequest& r) {
         r.return_path = "";
         // The "?" instead of the configured "WP" shows that forward_message takes the body as
         // given; the suffix is added only in forward_body.
         r.forward_body = "K9XYZ ?\r\n";
       },
       "", "SP Q0BBS.#REG.XX $ < n0Call\r\nQUERY\r\n\r\nK9XYZ ?\r\n\r\n/EX\r\n"},
      {"a return path beginning with a blank is left out",
       [](TestRequest& r) { r.return_path = " R:990101/1200"; }, "",
       "SP Q0BBS.#REG.XX $ < n0Call\r\nQUERY\r\n\r\nK9XYZ WP\r\nW2AB WP\r\n\r\n/EX\r\n"},
      {"a return path beginning with a small r is left out",
       [](TestRequest& r) { r.return_path = "r:990101/1200"; }, "",
       "SP Q0BBS.#REG.XX $ < n0Call\r\nQUERY\r\n\r\nK9XYZ WP\r\nW2AB WP\r\n\r\n/EX\r\n"},
      {"the update form carries its subject as the body",
       [](TestRequest& r) {
         r.update_form = true;
         r.subject = "I N0CALL";
         r.forward_body = "N0CALL WP\r\n";
       },
       "",
       "SP Q0BBS.#REG.XX $ < n0Call\r\nI N0CALL\r\nR:990101/1200 @:Q2BBS.#SOUTH.XX #:123\r\n"
       "\r\nI N0CALL\r\n/EX\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles files;
    FileSystem fs(files);
    if (!c.before.empty()) files.put(forward_file_name, c.before);
    TestRequest request = forward_request();
    c.change(request);
    append_forward(fs, forward_parms(), request);
    EXPECT_EQ(files.get(forward_file_name).value_or("<missing>"), c.expected);
    EXPECT_EQ(files.open_count(), 0);
  }
}

TEST(ForwardMessage, NothingToPassOnTouchesNoFile) {
  MemoryFiles files;
  FileSystem fs(files);
  TestRequest request = forward_request();
  request.forward_body = "";
  append_forward(fs, forward_parms(), request);
  EXPECT_FALSE(files.exists(forward_file_name));

  files.put(forward_file_name, "earlier\r\n");
  append_forward(fs, forward_parms(), request);
  EXPECT_EQ(files.get(forward_file_name), "earlier\r\n");
}

// Split at every CR and every LF, as a host that takes either for a line end would.
std::vector<Text> host_lines(const Text& bytes) {
  // Begins with one empty line, so the text behind the last line end counts too: "A\r\n" gives "A"
  // and "".
  std::vector<Text> lines(1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Steps from the CR to its LF, so the pair ends one line, not two.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += bytes[i];
    }
  }
  return lines;
}

TEST(ForwardMessage, NoValueFromTheRequestCanStartALine) {
  MemoryFiles files;
  FileSystem fs(files);
  ParmsConfig parms = forward_parms();
  TestRequest request = forward_request();
  request.forward_body.clear();
  request.from = "N0\r\nSP";
  request.subject = "Q\r/EX\n";
  request.return_path = "R:1\r\n/EX\r\nSP X < Y\x1a";
  Answer answer;
  // The found callsign in the middle must leave no line; the two others keep their order.
  answer.outcomes = {{OutcomeKind::not_found, "K9\r\n/EX", {}},
                     {OutcomeKind::found, "N0CALL", {}},
                     {OutcomeKind::not_found, "W2\nSP", {}}};
  request.forward_body = forward_body(answer, parms);
  append_forward(fs, parms, request);

  const Text written = files.get(forward_file_name).value_or("");
  // Each CR, LF and end-of-file mark within a value becomes one blank: "N0\r\nSP" is written as
  // "N0  SP", with two.
  EXPECT_EQ(written,
            "SP Q0BBS.#REG.XX $ < N0  SP\r\nQ /EX \r\nR:1  /EX  SP X < Y \r\n\r\n"
            "K9  /EX WP\r\nW2 SP WP\r\n\r\n/EX\r\n");
  const std::vector<Text> lines = host_lines(written);
  int commands = 0;
  for (const Text& line : lines) {
    if (line.starts_with("SP ") || line.starts_with("/EX")) ++commands;
  }
  EXPECT_EQ(commands, 2);  // the message's own first and last lines
  EXPECT_TRUE(lines.front().starts_with("SP Q0BBS.#REG.XX $ < "));
  // The text ends in CR LF, so the last element is empty and "/EX" is the one before it.
  EXPECT_EQ(lines[lines.size() - 2], "/EX");
}

// The subject is written twice in the update form, as subject line and as body, and both places
// must have its CR LF blanked.
TEST(ForwardMessage, TheUpdateFormSubjectIsMadeSafeAsTheBody) {
  MemoryFiles files;
  FileSystem fs(files);
  TestRequest request = forward_request();
  request.update_form = true;
  request.subject = "I N0CALL\r\n/EX";
  request.return_path = "";
  request.forward_body = "N0CALL WP\r\n";
  append_forward(fs, forward_parms(), request);
  EXPECT_EQ(files.get(forward_file_name),
            "SP Q0BBS.#REG.XX $ < n0Call\r\nI N0CALL  /EX\r\n\r\nI N0CALL  /EX\r\n/EX\r\n");
}

// A failure set for the opening or the writing must come out of append_forward with its own
// number, neither swallowed nor changed.
TEST(ForwardMessage, FailuresOfTheForwardFileReachTheCaller) {
  struct Case {
    const char* name;
    FileOp op;
    int code;
  };
  const std::vector<Case> cases = {
      {"held by another process", FileOp::open, failure::permission_denied},
      {"disk full", FileOp::write, failure::disk_full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles files;
    FileSystem fs(files);
    files.fail_on(c.op, forward_file_name, c.code);
    EXPECT_EQ(failure_code([&] { append_forward(fs, forward_parms(), forward_request()); }),
              c.code);
  }
}

TEST(ForwardMessage, LandsInTheCurrentDirectoryOnDisk) {
  testing::ScratchDir scratch;
  // This directory exists so that a file put there by mistake would be made and then found by the
  // last check.
  testing::make_directory(scratch.path() + "wp");
  PosixFiles files;
  FileSystem fs(files);
  ParmsConfig parms = forward_parms();
  parms.bbwpag_dir = scratch.path() + "wp/";
  TestRequest request = forward_request();
  request.return_path = "";
  append_forward(fs, parms, request);
  // The same message again: the file must hold both, one behind the other.
  append_forward(fs, parms, request);
  const Text one = "SP Q0BBS.#REG.XX $ < n0Call\r\nQUERY\r\n\r\nK9XYZ WP\r\nW2AB WP\r\n\r\n/EX\r\n";
  EXPECT_EQ(testing::read_file(scratch.path() + "CONTINUE.OUT"), one + one);
  EXPECT_FALSE(testing::file_exists(scratch.path() + "wp/CONTINUE.OUT"));
}

}  // namespace
}  // namespace kolpar
