// The answer to a request, built one entry per callsign while the callsigns are handled and
// then written over the request's own message text.
#include "reply/reply_text.h"

#include "reply/forward.h"

namespace kolpar {

namespace {

const Text crlf = "\r\n";

// Every label is 13 characters, so the values of a found entry all begin in column 14.
Text found_entry(const WpEntry& entry) {
  Text out;
  const auto line = [&out](const char* label, const Text& value) {
    append_text(out, label);
    append_text(out, value);
    append_text(out, crlf);
  };
  line("Callsign   - ", entry.callsign);
  line("Home BBS   - ", entry.home_bbs);
  line("Last on    - ", entry.last_on);
  line("Expires on - ", entry.expires_on);
  line("Name       - ", entry.name);
  line("Zipcode    - ", entry.zipcode);
  line("Location   - ", entry.location);
  append_text(out, crlf);
  return out;
}

}  // namespace

void record_outcome(RequestState& request, const ParmsConfig& parms, const Text& callsign,
                    const LookupResult& result) {
  switch (result.outcome) {
    case LookupOutcome::found:
      append_text(request.found_list, " :" + callsign);
      append_text(request.reply_text, found_entry(result.entry));
      break;
    case LookupOutcome::not_found: {
      append_text(request.forward_list, " :" + callsign);
      // The forward body goes into a file the host imports line by line: a callsign carrying
      // CR, LF or the end-of-file mark must not start a line there, while the CR LF that ends
      // each body line stays.
      Text forward_line = host_line_safe(callsign);
      append_text(forward_line, " ");
      append_text(forward_line, parms.fwd_suffix);
      append_text(forward_line, crlf);
      append_text(request.forward_body, forward_line);
      Text entry = "Callsign   - ";
      append_text(entry, callsign);
      append_text(entry, " sent to ");
      append_text(entry, parms.fwd_wp_to_bbs);
      append_text(entry, " for processing");
      append_text(entry, crlf);
      append_text(entry, crlf);
      append_text(request.reply_text, entry);
      break;
    }
    case LookupOutcome::skipped:
    case LookupOutcome::abandon:
      break;
  }
}

void record_rejection(RequestState& request, const Text& callsign) {
  Text entry = callsign;
  append_text(entry, rejected_text);
  append_text(entry, crlf);
  append_text(request.reply_text, entry);
}

void write_reply_text(FileSystem& fs, const RequestState& request, const Text& signature) {
  // The message text may still be open for reading from the header scan or the query lines.
  fs.close_all_files();
  const FileHandle f = fs.open_file(request.text_file_name, FileMode::write);
  fs.write_line(f, "");
  fs.write_line(f, "The information you requested is ");
  fs.write_line(f, request.reply_text);
  if (request.invalid_lines > 0) {
    fs.write_line(f, "");
    fs.write_text(f, "Your request contained ");
    // write_number puts a blank before and after the digits.
    fs.write_number(f, request.invalid_lines);
    fs.write_line(f, " invalid lines.");
    fs.write_line(f, "");
  }
  fs.write_line(f, signature);
  fs.write_line(f, "");
  fs.close_file(f);
}

}  // namespace kolpar
