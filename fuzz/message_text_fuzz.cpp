// A message text of any bytes, read as a request: its header and return path, then its query
// lines or the update form's one callsign, looked up in a small WP directory. The first byte
// chooses the form; for the update form the callsign is the text's first line.
//
// The request is answered or abandoned; the only failures are those that its own text makes
// (5: a line or the reply beyond 32767 bytes; 62: a text that yields no line; 6: more invalid
// lines than the count holds). The forward body never holds a line that the host would read as
// a command, and nothing but a WP file under 4 bytes is ever changed.
#include <cstddef>
#include <cstdint>

#include "config/parms.h"
#include "core/failure.h"
#include "fuzz/fuzz_check.h"
#include "platform/memory_files.h"
#include "store/request_state.h"
#include "store/text_reader.h"
#include "wp/query_lines.h"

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
    try {
      if (kolpar::read_text_header(fs, parms, request) != kolpar::TextHeaderResult::reply_at_once) {
        kolpar::answer_queries(fs, parms, request, query_count);
      }
      check_forward_body(request.forward_body);
      check(request.invalid_lines >= 0 && query_count >= 0, "counts are never negative");
    } catch (const kolpar::Failure& failure) {
      check(failure.code() == kolpar::failure::invalid_argument ||
                failure.code() == kolpar::failure::input_past_end ||
                failure.code() == kolpar::failure::overflow,
            "only the request's own text fails it");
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
