// The request's index record turned into a private reply from this BBS to the sender, in three
// passes that each read the record afresh.
#pragma once

#include "config/parms.h"
#include "core/files.h"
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

ReplyLogValues make_reply_record(FileSystem& fs, const ParmsConfig& parms,
                                 const RequestState& request, Real record_number);

}  // namespace kolpar
