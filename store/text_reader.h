// The request's message text: its file name, the size test, the routing header and its
// return path, and the reset of the request's accumulators.
#pragma once

#include "config/parms.h"
#include "core/files.h"
#include "store/request_state.h"

namespace kolpar {

// The reply of a query whose text is 3 bytes or less.
inline constexpr const char* no_requests_text = "No requests reached this server";

enum class TextHeaderResult {
  reply_at_once,  // a query without text: reply_text "No requests reached this server"
  update_lookup,  // the update form: the only query is update_callsign
  query_lines,    // the query lines are to be read from the top of the text
};

Text text_file_name_for(const ParmsConfig& parms, const Text& number_text);
TextHeaderResult read_text_header(FileSystem& fs, const ParmsConfig& parms,
                                  RequestState& request);

}  // namespace kolpar
