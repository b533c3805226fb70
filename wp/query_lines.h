// The callsigns of a request: the query lines of its text, or the single callsign of the
// update form; each checked, counted and looked up, giving its outcome.
#pragma once

#include <cstdint>

#include "config/parms.h"
#include "core/files.h"
#include "store/answer.h"
#include "store/request_state.h"
#include "wp/wp_files.h"

namespace kolpar {

// How answer_queries ended: answered, or abandoned and why.
enum class QueryResult {
  answered,
  no_group,                // a callsign that no WP file group holds
  too_many_invalid_lines,  // more invalid lines than their 16-bit count holds
  reply_too_long,          // an entry that would make the reply text pass 32767 bytes
  text_refused,            // its text, judged as opened, is not read (answer.text_refusal)
};

// What one query line gives.
enum class LineKind { dropped, invalid, callsign };
struct QueryLine {
  LineKind kind = LineKind::dropped;
  Text callsign;  // for LineKind::callsign
};
QueryLine parse_query_line(const Text& line);

// Looks up the request's callsigns and adds their outcomes and invalid lines to `answer`.
// Abandoned when a callsign cannot be placed in a WP file group, when the text holds more
// invalid lines than their 16-bit count, and at the entry that would make the reply text longer
// than 32767 bytes (the callsign is counted and looked up, none after it); `abandoned_at` then
// names the callsign. The text is judged as the header's reader judges it, on the file this
// opening opened. `query_count` is the run's count of accepted callsigns; it stops at 32767.
QueryResult answer_queries(FileSystem& fs, const ParmsConfig& parms, const RequestState& request,
                           Answer& answer, std::int16_t& query_count,
                           ShortWpFile short_files = ShortWpFile::deleted);

}  // namespace kolpar
