// The request's index record becomes the reply: readdressed to the sender, from this BBS, with
// the reply subject, a new identifier and the size of the rewritten text. Three passes, each
// reading the record afresh and writing it back whole, so every byte that no pass changes is
// written back as it was read, and a failure leaves the passes already done in place.
#include "reply/reply_record.h"

#include "store/index_record.h"

namespace kolpar {

namespace {

// The AT area given to a reply for a user of this BBS; its length byte is 0, so the reply
// carries an empty AT.
const Text local_to_bbs_area = "NONER     ";

// One pass: open the index afresh, read the record, change it, write it back, close all files.
template <typename Change>
void rewrite_record(FileSystem& fs, const ParmsConfig& parms, Real record_number, Change change) {
  const FileHandle index = open_index_file(fs, parms.msg_file);
  IndexRecord record = read_index_record(fs, index, record_number);
  change(record);
  write_index_record(fs, index, record_number, record);
  fs.close_all_files();
}

}  // namespace

ReplyLogValues make_reply_record(FileSystem& fs, const ParmsConfig& parms,
                                 const RequestState& request, Real record_number) {
  ReplyLogValues values;

  // Pass 1: addressing.
  rewrite_record(fs, parms, record_number, [&](IndexRecord& record) {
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
    values.status_text = request.status_text;
    if (values.sender_bbs == parms.bb_sign) {
      record.to_bbs.area = local_to_bbs_area;
      record.to_bbs.length = 0;
    }
  });

  // Pass 2: subject and identifier.
  rewrite_record(fs, parms, record_number, [&](IndexRecord& record) {
    store_counted(record.subject,
                  request.status_text == "OK" ? Text("Wpage reply ") : request.status_text);
    Text bid = request.number_text;
    append_text(bid, "_");
    append_text(bid, parms.bid_sign);
    store_counted(record.bid, bid);
  });

  // Pass 3: the size of the text that write_reply_text has just written.
  const FileHandle text = fs.open_file(request.text_file_name, FileMode::read);
  const std::int32_t size = fs.file_size(text);
  fs.close_file(text);
  rewrite_record(fs, parms, record_number, [&](IndexRecord& record) { record.size = size; });

  return values;
}

}  // namespace kolpar
