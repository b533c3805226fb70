// The request's index record turned into a private reply from this BBS to the sender, in three
// passes: addressing, then subject and identifier, then size.
#pragma once

#include <cstdint>

#include "config/parms.h"
#include "store/index_record.h"
#include "store/request_state.h"

namespace kolpar {

// The values the log entry quotes, as they stand at the end of the first pass.
struct ReplyLogValues {
  Text to_call;     // the reply's TO: the request's sender
  Text to_hier;     // the reply's TO hierarchy
  Text sender_bbs;  // the request's from_bbs as stored
  Text subject;     // the request's subject
  Text status_text;
};

struct ReplyRecord {
  IndexRecord record;  // the request's record as the three passes leave it
  ReplyLogValues values;
};

// The reply record of the request whose record is `request_record`: `status_text` is "OK" or
// "None found", `text_size` the size of the reply text that replaces the request's text.
ReplyRecord make_reply_record(const IndexRecord& request_record, const ParmsConfig& parms,
                              const RequestState& request, const Text& status_text,
                              std::int32_t text_size);

// Pass 1, 2 or 3: copies the fields that pass writes from `reply` into `record`. Each pass
// writes fixed values, so a pass that is repeated changes nothing.
void apply_reply_pass(IndexRecord& record, const IndexRecord& reply, int pass);

}  // namespace kolpar
