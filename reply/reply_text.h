// reply/: the reply text, the reply record and the forward message, rendered from the outcomes;
// it may call store/, config/ and core/, never wp/ or log/.
//
// The answer written over the request's message text: one entry per callsign, the
// invalid-lines block and the signature.
#pragma once

#include <cstdint>

#include "config/parms.h"
#include "store/answer.h"

namespace kolpar {

// The reply of a query whose text is 3 bytes or less.
inline constexpr const char* no_requests_text = "No requests reached this server";

// Adds the entry of one outcome to `reply_text`: eight lines for a callsign found, the
// " sent to " line for one not found, the rejection line. An entry that would make the text
// longer than 32767 bytes fails with 5.
void add_reply_entry(Text& reply_text, const CallsignOutcome& outcome, const ParmsConfig& parms);
// The entries of every outcome in order, or "No requests reached this server".
Text reply_entries(const Answer& answer, const ParmsConfig& parms);
// The bytes of the file that replaces the request's message text.
Text reply_file_text(const Text& reply_text, std::int16_t invalid_lines, const Text& signature);

}  // namespace kolpar
