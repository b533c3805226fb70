// The forward file: callsigns that the white-pages database does not hold are passed on to the
// forward-to BBS as one message per request, appended to "CONTINUE.OUT" for the host to import.
#include "reply/forward.h"

namespace kolpar {

Text forward_body(const Answer& answer, const ParmsConfig& parms) {
  Text body;
  for (const CallsignOutcome& outcome : answer.outcomes) {
    if (outcome.kind != OutcomeKind::not_found) continue;
    // A callsign carrying CR, LF or the end-of-file mark must not start a line there, while
    // the CR LF that ends each body line stays.
    Text line = host_line_safe(outcome.callsign);
    append_text(line, " ");
    append_text(line, parms.fwd_suffix);
    append_text(line, "\r\n");
    append_text(body, line);
  }
  return body;
}

Text forward_message(const ParmsConfig& parms, const RequestState& request, const Text& body) {
  if (body.empty()) return {};
  Text message;
  const auto line = [&message](const Text& text) { message += text + "\r\n"; };
  line("SP " + parms.fwd_wp_to_bbs + " $ < " + host_line_safe(request.from));
  line(host_line_safe(request.subject));
  if (left_text(request.return_path, 2) == "R:") line(host_line_safe(request.return_path));
  line("");
  // The update form has one callsign, and the message passed on carries the request's own
  // subject line as its body. The body's callsigns were made safe as it was built.
  line(request.update_form ? host_line_safe(request.subject) : body);
  line("/EX");
  return message;
}

}  // namespace kolpar
