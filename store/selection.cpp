// Request selection, in the two steps that the scan puts its high-water mark and stop rule
// between: the status test with the number and sender, then the addressing and subject tests.
#include "store/selection.h"

#include <optional>
#include <string>
#include <utility>

#include "core/text.h"

namespace kolpar {

std::optional<Candidate> read_candidate(FileSystem& fs, const ParmsConfig& parms,
                                        Real record_number, RequestState& request) {
  // No file is carried over from the previous record, whatever that record left open.
  fs.close_all_files();
  const FileHandle index = open_index_file(fs, parms.msg_file);
  // Decoded straight into the result, never moved: the scan examines every record of the index.
  std::optional<Candidate> candidate(std::in_place);
  candidate->index = index;
  decode_index_record(fs.read_record(index, round_int32(record_number)), candidate->record);
  const IndexRecord& record = candidate->record;
  // Above 33 the host BBS has the message in a state we must not touch: nothing is taken.
  if (record.status > 33) return std::nullopt;

  request.number = message_number(record);
  // The decimal text of the number without its sign blank: for a whole number below 2^24,
  // which a real holds exactly, these are its decimal digits.
  request.number_text = std::to_string(request.number);
  request.from = counted_value(record.from_call);
  return candidate;
}

bool classify_candidate(FileSystem& fs, const ParmsConfig& parms, const Candidate& candidate,
                        RequestState& request) {
  const IndexRecord& record = candidate.record;
  request.update_form = false;
  request.update_callsign.clear();

  // A length byte of 0 means no BBS at all, whatever the area still holds.
  const Text at = upper_text(counted_value(record.to_bbs));
  const bool to_this_bbs = record.to_bbs.length == 0 || compare_text(at, parms.bb_sign) == 0;
  const Text to = upper_text(counted_value(record.to_call));
  const bool to_service = to == "WP" || to == "WPAGE" || to == "REQWP";
  if (!to_this_bbs || !to_service) {
    fs.close_file(candidate.index);
    return false;
  }

  request.subject = upper_text(counted_value(record.subject));
  fs.close_file(candidate.index);

  if (left_text(request.subject, 2) == "I ") {
    request.update_form = true;
    request.update_callsign = trim_blanks(mid_text(request.subject, 3));
  } else if (request.subject.empty()) {
    request.subject = "Query";
  } else if (left_text(request.subject, 1) != "Q") {
    return false;
  }
  return true;
}

}  // namespace kolpar
