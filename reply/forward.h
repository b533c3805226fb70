// The forward file "CONTINUE.OUT" in the current directory: one message to the forward-to BBS
// for every answered request with callsigns not found.
#pragma once

#include "config/parms.h"
#include "core/files.h"
#include "store/request_state.h"

namespace kolpar {

inline constexpr const char* forward_file_name = "CONTINUE.OUT";

// Replaces CR, LF and the end-of-file mark 26 by blanks, so that a value from a request can
// never start a line of its own in a file the host imports.
Text host_line_safe(const Text& value);

void append_forward(FileSystem& fs, const ParmsConfig& parms, const RequestState& request);

}  // namespace kolpar
