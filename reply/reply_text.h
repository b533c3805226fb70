// The answer written over the request's message text: one entry per callsign, the
// invalid-lines block and the signature.
#pragma once

#include "config/parms.h"
#include "core/files.h"
#include "store/request_state.h"
#include "wp/wp_files.h"

namespace kolpar {

inline constexpr const char* rejected_text = "  Was rejected as a bad callsign ";

// Found and not found add to the lists and to reply_text; skipped and abandon add nothing.
void record_outcome(RequestState& request, const ParmsConfig& parms, const Text& callsign,
                    const LookupResult& result);
// The rejection entry of a callsign without a digit.
void record_rejection(RequestState& request, const Text& callsign);
// Closes every file and replaces the message text file with the answer.
void write_reply_text(FileSystem& fs, const RequestState& request, const Text& signature);

}  // namespace kolpar
