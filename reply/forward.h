// The forward file "CONTINUE.OUT" in the current directory: one message to the forward-to BBS
// for every answered request with callsigns not found.
#pragma once

#include "config/parms.h"
#include "store/answer.h"
#include "store/request_state.h"

namespace kolpar {

inline constexpr const char* forward_file_name = "CONTINUE.OUT";

// For every callsign not found, in order: the callsign + " " + fwd_suffix + CR LF.
Text forward_body(const Answer& answer, const ParmsConfig& parms);
// The message appended to the forward file, or the empty text when `body` is empty: the
// request has no callsign to pass on.
Text forward_message(const ParmsConfig& parms, const RequestState& request, const Text& body);

}  // namespace kolpar
