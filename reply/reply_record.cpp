// The request's index record becomes the reply: readdressed to the sender, from this BBS, with
// the reply subject, a new identifier and the size of the rewritten text. The reply is computed
// whole from the request's record; each of the three passes then copies its own fields, so
// every byte that no pass changes stays as the record holds it when the pass runs.
#include "reply/reply_record.h"

namespace kolpar {

namespace {

// The AT area given to a reply for a user of this BBS; its length byte is 0, so the reply
// carries an empty AT.
const Text local_to_bbs_area = "NONER     ";

}  // namespace

ReplyRecord make_reply_record(const IndexRecord& request_record, const ParmsConfig& parms,
                              const RequestState& request, const Text& status_text,
                              std::int32_t text_size) {
  ReplyRecord reply{request_record, {}};
  IndexRecord& record = reply.record;
  ReplyLogValues& values = reply.values;

  // Pass 1: addressing.
  values.sender_bbs = counted_value(record.from_bbs);
  record.type = static_cast<std::uint8_t>('P');
  record.status = 0;
  record.status_ext = 0;
  // The copies take the length byte and the whole area, the bytes behind the counted part
  // included.
  record.to_call = record.from_call;
  record.to_bbs = record.from_bbs;
  record.to_hier = record.from_hier;
  store_counted(record.from_call, parms.bb_sign);
  store_counted(record.from_bbs, parms.bb_addr);
  store_counted(record.from_hier, parms.bb_hier_addr);
  values.to_call = counted_value(record.to_call);
  values.to_hier = counted_value(record.to_hier);
  values.subject = request.subject;
  values.status_text = status_text;
  if (values.sender_bbs == parms.bb_sign) {
    record.to_bbs.area = local_to_bbs_area;
    record.to_bbs.length = 0;
  }

  // Pass 2: subject and identifier.
  store_counted(record.subject, status_text == "OK" ? Text("Wpage reply ") : status_text);
  Text bid = request.number_text;
  append_text(bid, "_");
  append_text(bid, parms.bid_sign);
  store_counted(record.bid, bid);

  // Pass 3: the size of the reply text.
  record.size = text_size;
  return reply;
}

void apply_reply_pass(IndexRecord& record, const IndexRecord& reply, int pass) {
  switch (pass) {
    case 1:
      record.type = reply.type;
      record.status = reply.status;
      record.status_ext = reply.status_ext;
      record.to_call = reply.to_call;
      record.to_bbs = reply.to_bbs;
      record.to_hier = reply.to_hier;
      record.from_call = reply.from_call;
      record.from_bbs = reply.from_bbs;
      record.from_hier = reply.from_hier;
      break;
    case 2:
      record.subject = reply.subject;
      record.bid = reply.bid;
      break;
    case 3:
      record.size = reply.size;
      break;
    default:
      break;
  }
}

}  // namespace kolpar
