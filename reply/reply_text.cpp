// The answer to a request, built one entry per callsign from the outcomes of its lookup, and
// the whole text that replaces the request's own message text.
#include "reply/reply_text.h"

namespace kolpar {

namespace {

const Text crlf = "\r\n";

// The host forwards the reply as a message of its own, where a line "/EX" ends it: a callsign,
// which comes from the request, must not start a line or end the text early. The same length,
// so the reply is measured as before.
Text found_entry(const WpEntry& entry) {
  Text out;
  const auto values = found_values(entry);
  for (std::size_t i = 0; i < values.size(); ++i) {
    append_text(out, Text(found_labels[i]));
    append_text(out, values[i] == &entry.callsign ? host_line_safe(entry.callsign) : *values[i]);
    append_text(out, crlf);
  }
  append_text(out, crlf);
  return out;
}

}  // namespace

void add_reply_entry(Text& reply_text, const CallsignOutcome& outcome, const ParmsConfig& parms) {
  switch (outcome.kind) {
    case OutcomeKind::found:
      append_text(reply_text, found_entry(outcome.entry));
      break;
    case OutcomeKind::not_found: {
      Text entry(not_found_label);
      append_text(entry, host_line_safe(outcome.callsign));
      append_text(entry, Text(sent_to_text));
      append_text(entry, parms.fwd_wp_to_bbs);
      append_text(entry, Text(for_processing_text));
      append_text(entry, crlf);
      append_text(entry, crlf);
      append_text(reply_text, entry);
      break;
    }
    case OutcomeKind::rejected: {
      Text entry = host_line_safe(outcome.callsign);
      append_text(entry, Text(rejected_text));
      append_text(entry, crlf);
      append_text(reply_text, entry);
      break;
    }
    case OutcomeKind::refused:
      break;  // passed over before any answer is rendered
  }
}

Text reply_entries(const Answer& answer, const ParmsConfig& parms) {
  if (answer.no_text) return no_requests_text;
  Text reply_text;
  for (const CallsignOutcome& outcome : answer.outcomes)
    add_reply_entry(reply_text, outcome, parms);
  return reply_text;
}

Text reply_file_text(const Text& reply_text, std::int16_t invalid_lines, const Text& signature) {
  // No line is wrapped or cut, however long the entries are.
  Text out = crlf + "The information you requested is " + crlf + reply_text + crlf;
  if (invalid_lines > 0) {
    // The count has a blank before and after its digits, as a number written to a file has.
    out += crlf + "Your request contained " + integer_text(invalid_lines) + " " +
           " invalid lines." + crlf + crlf;
  }
  out += signature + crlf + crlf;
  return out;
}

}  // namespace kolpar
