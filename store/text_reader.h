// The request's message text: its file name, the size test, the routing header and its
// return path.
#pragma once

#include "config/parms.h"
#include "core/files.h"
#include "store/request_state.h"

namespace kolpar {

enum class TextHeaderResult {
  reply_at_once,  // a query without text (3 bytes or less): no query reached the server
  update_lookup,  // the update form: the only query is update_callsign
  query_lines,    // the query lines are to be read from the top of the text
};

Text text_file_name_for(const ParmsConfig& parms, const Text& number_text);
TextHeaderResult read_text_header(FileSystem& fs, const ParmsConfig& parms, RequestState& request);

}  // namespace kolpar
