// The journal of one request. Implementation notes:
// - Layout: the line "KOLPAR JOURNAL 1", then every field of RequestWrites in a fixed order,
//   each as its length in decimal digits, ":", its bytes and CR LF, then the line "END " and
//   the FNV-1a hash (32 bits, eight hex digits) of every byte before it. Bytes are stored as
//   they are, so CR LF and the byte 26 inside a field are safe.
// - The journal is written through a temporary file and a rename, and brought to the disk with
//   its directory before the first step; a journal whose hash or layout does not hold is one
//   that was never committed, and nothing of its request has been written.
// - Every step writes fixed bytes at a fixed place, so a step that is repeated after a stop
//   leaves the file as one run of it would.
#include "run/journal.h"

#include <cstdio>
#include <string>

#include "core/failure.h"
#include "reply/reply_record.h"
#include "store/index_record.h"

namespace kolpar {

namespace {

const Text journal_head = "KOLPAR JOURNAL 1\r\n";
const Text journal_end = "END ";

std::uint32_t fnv1a(const Text& bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

Text hex8(std::uint32_t n) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(n));
  return digits;
}

void put_field(Text& out, const Text& value) {
  out += std::to_string(value.size()) + ":" + value + "\r\n";
}

// Reads the fields back in order; any byte out of place makes the whole journal unreadable.
class FieldReader {
 public:
  explicit FieldReader(const Text& bytes) : bytes_(bytes) {}
  bool take(Text& value) {
    const std::size_t colon = bytes_.find(':', at_);
    if (colon == Text::npos || colon == at_ || colon - at_ > 9) return false;
    std::size_t length = 0;
    for (std::size_t i = at_; i < colon; ++i) {
      if (bytes_[i] < '0' || bytes_[i] > '9') return false;
      length = length * 10 + static_cast<std::size_t>(bytes_[i] - '0');
    }
    if (bytes_.size() - colon - 1 < length + 2) return false;
    value = bytes_.substr(colon + 1, length);
    if (bytes_.compare(colon + 1 + length, 2, "\r\n") != 0) return false;
    at_ = colon + 1 + length + 2;
    return true;
  }
  template <typename Number>
  bool take_number(Number& n) {
    Text digits;
    if (!take(digits) || digits.empty() || digits.size() > 18) return false;
    long long value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    n = static_cast<Number>(value);
    return static_cast<long long>(n) == value;
  }
  std::size_t at() const { return at_; }
  void skip(std::size_t n) { at_ += n; }

 private:
  const Text& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

Text journal_file_name(const ParmsConfig& parms) {
  return join_text(parms.bbwpag_dir, "KOLPAR.JNL");
}

Text encode_journal(const RequestWrites& w) {
  Text out = journal_head;
  put_field(out, w.number_text);
  put_field(out, std::to_string(w.message_number));
  put_field(out, std::to_string(w.record_number));
  put_field(out, w.index_name);
  put_field(out, w.text_name);
  put_field(out, w.reply);
  put_field(out, w.forward_name);
  put_field(out, std::to_string(w.forward_at.offset));
  put_field(out, w.forward_at.overwritten);
  put_field(out, w.forward);
  put_field(out, w.reply_record);
  put_field(out, w.log_name);
  put_field(out, std::to_string(w.log_at.offset));
  put_field(out, w.log_at.overwritten);
  put_field(out, w.log_entry);
  out += journal_end + hex8(fnv1a(out)) + "\r\n";
  return out;
}

std::optional<RequestWrites> decode_journal(const Text& bytes) {
  const std::size_t trailer = journal_end.size() + 8 + 2;
  if (bytes.size() < journal_head.size() + trailer) return std::nullopt;
  const std::size_t body_end = bytes.size() - trailer;
  if (bytes.compare(0, journal_head.size(), journal_head) != 0 ||
      bytes.compare(body_end, trailer,
                    journal_end + hex8(fnv1a(bytes.substr(0, body_end))) + "\r\n") != 0) {
    return std::nullopt;
  }
  const Text body = bytes.substr(0, body_end);
  FieldReader in(body);
  in.skip(journal_head.size());
  RequestWrites w;
  const bool whole =
      in.take(w.number_text) && in.take_number(w.message_number) &&
      in.take_number(w.record_number) && in.take(w.index_name) && in.take(w.text_name) &&
      in.take(w.reply) && in.take(w.forward_name) && in.take_number(w.forward_at.offset) &&
      in.take(w.forward_at.overwritten) && in.take(w.forward) && in.take(w.reply_record) &&
      in.take(w.log_name) && in.take_number(w.log_at.offset) && in.take(w.log_at.overwritten) &&
      in.take(w.log_entry) && in.at() == body.size() &&
      w.reply_record.size() == static_cast<std::size_t>(index_record_size) && w.record_number >= 1;
  if (!whole) return std::nullopt;
  return w;
}

void apply_request(FileSystem& fs, const RequestWrites& w) {
  // The text is always the request or the whole reply.
  fs.replace_file(w.text_name, w.reply);
  if (!w.forward.empty()) fs.place_append(w.forward_name, w.forward_at, w.forward);

  // Each pass reads the record afresh and writes back what it read with its own fields.
  const IndexRecord reply = decode_index_record(w.reply_record);
  const auto record_number = static_cast<Real>(w.record_number);
  for (int pass = 1; pass <= 3; ++pass) {
    const FileHandle index = open_index_file(fs, w.index_name);
    IndexRecord record = read_index_record(fs, index, record_number);
    // A record that holds another message now (the host has packed its index since the run
    // stopped) is not this request's to change.
    if (message_number(record) != w.message_number) {
      fs.close_all_files();
      break;
    }
    apply_reply_pass(record, reply, pass);
    write_index_record(fs, index, record_number, record);
    if (pass == 3) fs.sync_file(index);
    fs.close_all_files();
  }

  fs.place_append(w.log_name, w.log_at, w.log_entry);
}

void commit_request(FileSystem& fs, const Text& journal_name, const RequestWrites& writes) {
  fs.replace_file(journal_name, encode_journal(writes));
  apply_request(fs, writes);
  fs.delete_file(journal_name);
}

void complete_journal(FileSystem& fs, const Text& journal_name, Text& number_text) {
  const std::optional<Text> bytes = fs.read_whole_file(journal_name);
  if (!bytes) return;
  if (const std::optional<RequestWrites> writes = decode_journal(*bytes)) {
    number_text = writes->number_text;
    apply_request(fs, *writes);
  }
  fs.delete_file(journal_name);
}

}  // namespace kolpar
