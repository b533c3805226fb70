// The values of the request being answered. Selection fills the first fields; the text
// reader resets the accumulators for every request; the lookup and the reply fill the rest.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace kolpar {

struct RequestState {
  std::uint16_t number = 0;  // the message number, 0 to 65535
  Text number_text;          // its digits, no blank; empty before the first candidate
  Text from;                 // FROM as stored, case kept
  Text subject;              // upper-cased; "Query" when empty
  bool update_form = false;  // subject "I " + callsign
  Text update_callsign;

  Text text_file_name;  // msg_dir + "BB" + number_text + ".MSG"
  Text return_path;     // the kept routing line, or empty

  // Accumulators, reset for every request.
  Text reply_text;
  Text status_text = "OK";  // "OK" or "None found"
  Text found_list;          // " :" + callsign per callsign found
  Text forward_list;        // " :" + callsign per callsign not found
  Text forward_body;        // callsign + " " + fwd_suffix + CR LF per callsign not found
  std::int16_t invalid_lines = 0;
};

// Puts every accumulator back to its starting value.
inline void reset_accumulators(RequestState& request) {
  request.reply_text.clear();
  request.status_text = "OK";
  request.found_list.clear();
  request.forward_list.clear();
  request.forward_body.clear();
  request.invalid_lines = 0;
}

}  // namespace kolpar
