// Request selection, in the two steps that the scan puts its high-water mark and stop rule
// between: the status test with the number and sender, then the addressing and subject tests.
#include "store/selection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"

namespace kolpar {

namespace {

// The decimal digits of a message number, as the number's text gives them (no sign blank).
void set_number_text(Text& text, std::uint16_t number) {
  char digits[5];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + number % 10);
    number = static_cast<std::uint16_t>(number / 10);
  } while (number != 0);
  text.assign(first, digits + sizeof digits);
}

// Whether `value` upper-cased (a to z only) is `upper`.
bool equal_upper(std::string_view value, std::string_view upper) {
  if (value.size() != upper.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Candidate> read_candidate(FileSystem& fs, const ParmsConfig& parms,
                                        Real record_number, RequestState& request) {
  // No file is carried over from the previous record, whatever that record left open.
  fs.close_all_files();
  // Read straight into the result, never moved: the scan examines every record of the index.
  std::optional<Candidate> candidate(std::in_place);
  candidate->index = open_index_file(fs, parms.msg_file);
  fs.read_record(candidate->index, round_int32(record_number), candidate->bytes);
  const IndexRecordBytes& bytes = candidate->bytes;
  // Above 33 the host BBS has the message in a state we must not touch: nothing is taken.
  if (record_status(bytes) > 33) {
    candidate.reset();  // the one object returned on every path, so it is never copied
    return candidate;
  }

  request.number = record_message_number(bytes);
  set_number_text(request.number_text, request.number);
  request.from = counted_view(bytes, CountedField::from_call);
  return candidate;
}

bool classify_candidate(FileSystem& fs, const ParmsConfig& parms, const Candidate& candidate,
                        RequestState& request) {
  const IndexRecordBytes& bytes = candidate.bytes;
  request.update_form = false;
  request.update_callsign.clear();

  // A length byte of 0 means no BBS at all, whatever the area still holds.
  const bool to_this_bbs = counted_length(bytes, CountedField::to_bbs) == 0 ||
                           equal_upper(counted_view(bytes, CountedField::to_bbs), parms.bb_sign);
  const std::string_view to = counted_view(bytes, CountedField::to_call);
  const bool to_service =
      equal_upper(to, "WP") || equal_upper(to, "WPAGE") || equal_upper(to, "REQWP");
  if (!to_this_bbs || !to_service) {
    fs.close_file(candidate.index);
    return false;
  }

  request.subject = upper_text(Text(counted_view(bytes, CountedField::subject)));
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
