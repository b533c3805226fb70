// A message text of any bytes, read as a request: its header and return path, then its query
// lines or the update form's one callsign, looked up in a small WP directory, and its reply and
// forward body rendered. The first byte chooses the form; for the update form the callsign is the
// text's first line.
//
// The request is answered or abandoned: no message text fails the run (only a rendering beyond
// 32767 bytes may fail, which the run takes as abandoned too). The forward body never holds a
// line that the host would read as a command, and nothing but a WP file under 4 bytes is ever
// changed.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "config/parms.h"
#include "core/failure.h"
#include "fuzz/fuzz_check.h"
#include "platform/memory_files.h"
#include "reply/forward.h"
#include "reply/reply_text.h"
#include "run/request_answer.h"
#include "store/request_state.h"

using kolpar::fuzzing::check;

namespace {

const kolpar::Text text_name = "MSG\\BB1234.MSG";

void check_forward_body(const kolpar::Text& body) {
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t end = body.find("\r\n", start);
    check(end != kolpar::Text::npos, "every forward line ends in CR LF");
    const kolpar::Text line = body.substr(start, end - start);
    check(line.find_first_of("\r\n\x1a") == kolpar::Text::npos,
          "a forward line holds no CR, LF or end-of-file mark");
    check(line.rfind("/", 0) != 0, "no forward line begins with /");
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool update_form = (data[0] & 1) != 0;
  const kolpar::Text text = kolpar::fuzzing::bytes_of(data + 1, size - 1);

  kolpar::ParmsConfig parms;
  parms.bbwpag_dir = "WP\\";
  parms.msg_dir = "MSG\\";
  parms.fwd_wp_to_bbs = "Q0HUB";
  parms.fwd_suffix = "WP";
  kolpar::MemoryFiles files;
  files.put(text_name, text);
  files.put("WP\\0L.WP", "C~N0CALL Q~Q0BBS N~Pat L~Sample town\r\nC~Q1ABL N~Kim\r\n");
  files.put("WP\\0C.WP", "C~");

  kolpar::RequestState request;
  request.number = 1234;
  request.number_text = "1234";
  request.update_form = update_form;
  if (update_form) {
    request.update_callsign =
        kolpar::upper_text(kolpar::trim_blanks(text.substr(0, text.find('\r'))));
  }
  std::int16_t query_count = 0;
  {
    kolpar::FileSystem fs(files);
    kolpar::Answer answer;
    try {
      if (!kolpar::gather_answer(fs, parms, request, answer, query_count).abandoned) {
        check(answer.invalid_lines >= 0, "the count of invalid lines is never negative");
        fs.close_all_files();
        try {
          kolpar::reply_entries(answer, parms);
          check_forward_body(kolpar::forward_body(answer, parms));
        } catch (const kolpar::Failure& failure) {
          check(kolpar::made_by_its_text(failure.code()), "only a rendering too long fails");
        }
      }
      check(query_count >= 0, "the count of queries is never negative");
    } catch (const kolpar::Failure& failure) {
      std::fprintf(stderr, "failure %d: %s\n", failure.code(), failure.what());
      check(false, "no message text fails the run");
    }
  }
  check(files.open_count() == 0, "every file is closed");
  check(files.written().empty(), "reading a request writes no file");
  check(files.get(text_name) == text, "the message text is only read");
  for (const kolpar::Text& removed : files.removed()) {
    check(removed == "WP\\0C.WP", "only a WP file under 4 bytes is deleted");
  }
  return 0;
}
