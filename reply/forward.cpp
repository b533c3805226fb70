// The forward file: callsigns that the white-pages database does not hold are passed on to the
// forward-to BBS as one message per request, appended to "CONTINUE.OUT" for the host to import.
#include "reply/forward.h"

namespace kolpar {

Text host_line_safe(const Text& value) {
  Text out = value;
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\x1a') c = ' ';
  }
  return out;
}

void append_forward(FileSystem& fs, const ParmsConfig& parms, const RequestState& request) {
  if (request.forward_body.empty()) return;
  // The update form has one callsign, and the message passed on carries the request's own
  // subject line as its body. The body's callsigns were made safe as it was built.
  const Text body = request.update_form ? host_line_safe(request.subject) : request.forward_body;

  const FileHandle f = fs.open_file(forward_file_name, FileMode::append);
  Text send_line = "SP ";
  append_text(send_line, parms.fwd_wp_to_bbs);
  append_text(send_line, " $ < ");
  append_text(send_line, host_line_safe(request.from));
  fs.write_line(f, send_line);
  fs.write_line(f, host_line_safe(request.subject));
  if (left_text(request.return_path, 2) == "R:") {
    fs.write_line(f, host_line_safe(request.return_path));
  }
  fs.write_line(f, "");
  fs.write_line(f, body);
  fs.write_line(f, "/EX");
  fs.close_file(f);
}

}  // namespace kolpar
