// Which index records are white-pages requests: the status byte, the addressing (TO "WP",
// "WPAGE" or "REQWP"; AT empty or this BBS) and the subject (a query or the update form).
#pragma once

#include <optional>

#include "config/parms.h"
#include "core/files.h"
#include "store/index_record.h"
#include "store/request_state.h"

namespace kolpar {

// A record that passed the status test, with the index file still open for classification.
// Its bytes as read: classification looks at three of its fields.
struct Candidate {
  IndexRecordBytes bytes{};
  FileHandle index = 0;
};

// Opens the index file afresh (closing every open file first), reads the record and, unless
// its status byte is above 33, sets number, number_text and from of the request.
std::optional<Candidate> read_candidate(FileSystem& fs, const ParmsConfig& parms,
                                        Real record_number, RequestState& request);
// The AT, TO and subject tests; closes the index file. True for a request, with subject,
// update_form and update_callsign set.
bool classify_candidate(FileSystem& fs, const ParmsConfig& parms, const Candidate& candidate,
                        RequestState& request);

}  // namespace kolpar
