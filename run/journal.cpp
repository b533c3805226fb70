// The journal of a group of requests. Implementation notes:
// - Layout: the line "KOLPAR JOURNAL 2", the number of requests, then every field of each
//   RequestWrites in a fixed order, each as its length in decimal digits, ":", its bytes and
//   CR LF, then "END ", the 64-bit FNV-1a hash of every byte before it in hex and CR LF. Bytes
//   are stored as they are, so CR LF and the byte 26 inside a field are safe. A sending's
//   journal has the line "KOLPAR UPDATES 1", the number of messages, each message's append step,
//   the state file's new bytes and what it was before, then the same "END " line.
// - Marks follow the body: one for each step done, and one for each append that had to go to
//   another place than the journaled one. A mark holds the boot's identity and the body's hash
//   and ends in a hash of its own bytes, so a torn or copied mark, or one of an earlier boot, is
//   ignored. Marks are written without a flush: a killed process's writes stay, and after a
//   power loss every step is judged by the bytes it finds alone.
// - The journal is created new (0600) and the file system holding it is flushed before the
//   first step; the targets' file systems are flushed before it is removed. A journal that does
//   not decode was never committed, and nothing of its requests has been written.
// - Each step is judged before it is applied: its target as the journal found it (the step is
//   due), as the step leaves it (done), or as a write of the step's own that was cut short left
//   it (due). A write is cut short by a kill (the new bytes over the start of the old) or by a
//   power loss: a disk writes each 512-byte sector whole but not the sectors of one write
//   together, and may bring a file's new size to the disk before its new bytes, so that each
//   sector of the written range holds its old bytes or its new ones, and one past the old end
//   zeros or its new ones. A record, written in three passes, is judged pass by pass, each
//   sector of it on its own. Anything else is the host's doing.
#include "run/journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <string>

#include "core/failure.h"
#include "core/hash.h"
#include "log/run_log.h"
#include "reply/forward.h"
#include "reply/reply_record.h"
#include "store/index_record.h"
#include "store/text_reader.h"

namespace kolpar {

namespace {

const Text journal_head = "KOLPAR JOURNAL 2\r\n";
const Text updates_head = "KOLPAR UPDATES 1\r\n";
const Text journal_end = "END ";
const Text mark_head = "MARK\r\n";
const Text mark_end = "SUM ";
constexpr std::size_t hash_digits = 16;
constexpr int end_of_file_mark = 26;
constexpr std::int64_t append_mark_window = 128;
constexpr std::size_t end_window = 256;
constexpr std::size_t read_chunk = std::size_t{64} * 1024;
// A mark is at most this long; a request gets at most this many.
constexpr std::size_t max_mark_size = 512;
constexpr std::size_t max_marks_per_request = 16;
// Fields of a request, and the most bytes a field's length and line end take.
constexpr std::size_t request_fields = 17;
constexpr std::size_t field_overhead = 24;

enum Step : int { text_step = 1, forward_step = 2, record_step = 3, log_step = 4, state_step = 5 };

Text hex16(std::uint64_t n) {
  char digits[hash_digits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(n));
  return digits;
}

void put_field(Text& out, std::string_view value) {
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += "\r\n";
}

// Reads fields back in order; any byte out of place makes the rest unreadable.
class FieldReader {
 public:
  FieldReader(const Text& bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  bool literal(const Text& text) {
    if (bytes_.compare(at_, text.size(), text) != 0) return false;
    at_ += text.size();
    return true;
  }
  bool take(Text& value) {
    std::size_t length = 0;
    std::size_t i = at_;
    for (; i < bytes_.size() && i - at_ < 9 && bytes_[i] >= '0' && bytes_[i] <= '9'; ++i) {
      length = length * 10 + static_cast<std::size_t>(bytes_[i] - '0');
    }
    if (i == at_ || i >= bytes_.size() || bytes_[i] != ':') return false;
    if (bytes_.size() - i - 1 < length + 2) return false;
    if (bytes_.compare(i + 1 + length, 2, "\r\n") != 0) return false;
    value = bytes_.substr(i + 1, length);
    at_ = i + 1 + length + 2;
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
  bool take_hash(std::uint64_t& n) {
    Text digits;
    if (!take(digits) || digits.size() != hash_digits) return false;
    std::uint64_t value = 0;
    for (const char c : digits) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'f')) return false;
      value = value * 16 + static_cast<std::uint64_t>(digit ? c - '0' : c - 'a' + 10);
    }
    n = value;
    return true;
  }
  // "END " or "SUM " and the hash of every byte from `from` on, then CR LF.
  bool checksum(const Text& word, std::size_t from) {
    const Text expected = word + hex16(fnv1a(std::string_view(bytes_).substr(from, at_ - from)));
    if (!literal(expected)) return false;
    return literal("\r\n");
  }
  std::size_t at() const { return at_; }

 private:
  const Text& bytes_;
  std::size_t at_;
};

void put_step(Text& out, const AppendStep& step) {
  put_field(out, step.bytes);
  put_field(out, std::to_string(step.at.offset));
  put_field(out, step.at.overwritten);
  put_field(out, hex16(step.end_hash));
}

bool take_step(FieldReader& in, AppendStep& step) {
  return in.take(step.bytes) && in.take_number(step.at.offset) && in.take(step.at.overwritten) &&
         in.take_hash(step.end_hash);
}

bool step_is_sound(const AppendStep& step) {
  return step.bytes.size() <= max_journal_text && step.at.offset >= 0 &&
         step.at.overwritten.size() <= static_cast<std::size_t>(append_mark_window);
}

// What a run could have journaled for one request.
bool request_is_sound(const RequestWrites& w) {
  if (w.record_number < 1 || w.reply.size() > max_journal_text) return false;
  if (w.record_before.size() != static_cast<std::size_t>(index_record_size) ||
      w.reply_record.size() != static_cast<std::size_t>(index_record_size)) {
    return false;
  }
  if (message_number(decode_index_record(w.record_before)) != w.message_number ||
      message_number(decode_index_record(w.reply_record)) != w.message_number) {
    return false;
  }
  if (w.text_size < 0 || w.text_start.size() > w.reply.size() ||
      static_cast<std::int64_t>(w.text_start.size()) > w.text_size ||
      (static_cast<std::int64_t>(w.text_start.size()) < w.text_size &&
       w.text_start.size() != w.reply.size()) ||
      (!w.text_existed && w.text_size != 0)) {
    return false;
  }
  return step_is_sound(w.forward) && step_is_sound(w.log);
}

// The longest common start of two texts.
std::size_t common_start(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  (void)ib;
  return static_cast<std::size_t>(ia - a.begin());
}

// Whether `present` is what a write of `now` over `was`, from the same place and cut short
// anywhere, leaves: the start of `now`, then the rest of `was`. `now` and `was` themselves
// count too.
bool torn_write(std::string_view present, std::string_view now, std::string_view was) {
  const std::size_t p = common_start(present, now);
  if (p >= was.size()) return present.size() == p;
  return present.substr(p) == was.substr(p);
}

// The hash of the file's bytes from `from` to `to`; none when the file is not there or has
// another size than `size`.
std::optional<std::uint64_t> hash_of_part(FileSystem& fs, const Text& name, std::int64_t from,
                                          std::int64_t size) {
  Hash64 hash;
  for (std::int64_t at = from; at < size;) {
    const std::optional<FilePart> part = fs.read_part(name, at, read_chunk);
    if (!part || part->size != size || part->bytes.empty()) return std::nullopt;
    hash.add(part->bytes);
    at += static_cast<std::int64_t>(part->bytes.size());
  }
  return hash.value;
}

// The index of a journal's request is read in the scan's way; the text's name is made the way
// the text reader makes it.
Text number_text_of(std::uint16_t number) {
  return std::to_string(number);
}

// A mark names its step by the request (of a run's journal) or the message (of a sending's) it
// belongs to: the number of those.
std::size_t journal_units(const Journal& journal) {
  return journal.updates ? std::max<std::size_t>(journal.updates->forwards.size(), 1)
                         : journal.requests.size();
}

std::size_t journal_file_limit(const Journal& journal) {
  return journal.updates ? max_updates_journal_file_size(journal.updates->forwards.size())
                         : max_journal_file_size(journal.requests.size());
}

// What a sending could have journaled.
bool updates_are_sound(const UpdatesWrites& u, const Text& existed) {
  if (u.forwards.empty() || u.forwards.size() > max_update_messages) return false;
  if (u.state.size() > max_journal_body || u.state_size < 0) return false;
  if (existed != "0" && existed != "1") return false;
  if (!u.state_existed && u.state_size != 0) return false;
  return std::all_of(u.forwards.begin(), u.forwards.end(), [](const AppendStep& step) {
    return !step.bytes.empty() && step_is_sound(step);
  });
}

// --- Marks ---------------------------------------------------------------------------------

struct Mark {
  std::size_t request = 0;
  int step = 0;
  bool moved = false;  // the append goes to `at` instead of the journaled point
  AppendPoint at;
  std::uint64_t end_hash = 0;
};

struct Marks {
  FileIdentity journal;  // the journal file as it was made or judged: only it gets marks
  Text boot;
  std::uint64_t body_hash = 0;
  std::int64_t end = 0;  // where the next mark goes in the journal file
  std::int64_t limit = 0;
  std::vector<Mark> list;

  bool done(std::size_t request, int step) const {
    return std::any_of(list.begin(), list.end(), [&](const Mark& m) {
      return m.request == request && m.step == step && !m.moved;
    });
  }
  // The last place an append was moved to, if any.
  const Mark* moved(std::size_t request, int step) const {
    const Mark* last = nullptr;
    for (const Mark& m : list) {
      if (m.request == request && m.step == step && m.moved) last = &m;
    }
    return last;
  }
};

Text encode_mark(const Marks& marks, const Mark& mark) {
  Text out = mark_head;
  put_field(out, marks.boot);
  put_field(out, hex16(marks.body_hash));
  put_field(out, std::to_string(mark.request));
  put_field(out, std::to_string(mark.step));
  put_field(out, mark.moved ? "1" : "0");
  put_field(out, std::to_string(mark.at.offset));
  put_field(out, mark.at.overwritten);
  put_field(out, hex16(mark.end_hash));
  out += mark_end + hex16(fnv1a(out)) + "\r\n";
  return out;
}

// The marks after the body that hold: of this boot, of this very journal, whole. The first one
// that does not hold ends them (a mark torn by a kill is the last one written).
Marks read_marks(const Text& bytes, const DecodedJournal& decoded, const Text& boot) {
  Marks marks;
  marks.boot = boot;
  marks.body_hash = fnv1a(std::string_view(bytes).substr(0, decoded.body_size));
  marks.end = static_cast<std::int64_t>(bytes.size());
  marks.limit = static_cast<std::int64_t>(journal_file_limit(decoded.journal));
  const std::size_t units = journal_units(decoded.journal);
  std::size_t at = decoded.body_size;
  while (at < bytes.size()) {
    FieldReader in(bytes, at);
    Text mark_boot;
    std::uint64_t body_hash = 0;
    Text moved;
    Mark mark;
    const bool whole = in.literal(mark_head) && in.take(mark_boot) && in.take_hash(body_hash) &&
                       in.take_number(mark.request) && in.take_number(mark.step) &&
                       in.take(moved) && in.take_number(mark.at.offset) &&
                       in.take(mark.at.overwritten) && in.take_hash(mark.end_hash) &&
                       in.checksum(mark_end, at);
    if (!whole) break;
    at = in.at();
    mark.moved = moved == "1";
    if (boot.empty() || mark_boot != boot || body_hash != marks.body_hash) continue;
    if (mark.request >= units || mark.at.offset < 0) continue;
    marks.list.push_back(mark);
  }
  return marks;
}

// Writes the mark at the journal's end. Past the journal's bound no mark is written: the step
// is then judged by its bytes alone, as after a power loss.
void add_mark(FileSystem& fs, Marks& marks, const Mark& mark) {
  marks.list.push_back(mark);
  if (marks.boot.empty()) return;
  const Text bytes = encode_mark(marks, mark);
  if (marks.end + static_cast<std::int64_t>(bytes.size()) > marks.limit) return;
  fs.write_into(journal_file_name, marks.journal, marks.end, bytes);
  marks.end += static_cast<std::int64_t>(bytes.size());
}

void mark_done(FileSystem& fs, Marks& marks, std::size_t request, int step) {
  if (marks.done(request, step)) return;
  Mark mark;
  mark.request = request;
  mark.step = step;
  add_mark(fs, marks, mark);
}

// --- Judging and applying the steps --------------------------------------------------------

struct Judgement {
  Judged judged = Judged::due;
  Text why;  // changed: what the host did
};

Judgement changed(Text why) {
  return {Judged::changed, std::move(why)};
}

Judgement judge_text(FileSystem& fs, const Text& name, const RequestWrites& w) {
  const std::optional<FilePart> part = fs.read_judged_part(name, 0, w.reply.size() + 1);
  if (!part) return w.text_existed ? changed("its text was deleted") : Judgement{};
  // What a run would not read is none of the journal's: no reply goes over it.
  if (const Text refusal = message_text_refusal(part->facts); !refusal.empty()) {
    return changed("its text " + refusal);
  }
  const auto reply_size = static_cast<std::int64_t>(w.reply.size());
  if (part->size == reply_size && part->bytes == w.reply) return {Judged::done, {}};
  Judgement rewritten = changed("its text was rewritten");
  // Past the reply's length the file can hold only the rest of the old text, at its old size.
  if (part->size > reply_size && (!w.text_existed || part->size != w.text_size)) return rewritten;
  const std::string_view written =
      std::string_view(part->bytes).substr(0, std::min(part->bytes.size(), w.reply.size()));
  // A write stopped before its end: the reply's start, then the text as it was (nothing of it
  // when the reply reached past it).
  const std::size_t p = common_start(written, w.reply);
  const bool stopped = !w.text_existed || static_cast<std::int64_t>(p) >= w.text_size
                           ? part->size == static_cast<std::int64_t>(p)
                           : part->size == w.text_size &&
                                 written.substr(p) == std::string_view(w.text_start).substr(p);
  if (!stopped && !left_by_power_loss(written, 0, w.reply, w.text_start)) return rewritten;
  if (part->size <= reply_size) return {};
  const std::optional<std::uint64_t> rest =
      hash_of_part(fs, name, static_cast<std::int64_t>(w.text_start.size()), w.text_size);
  return rest && *rest == w.text_rest_hash ? Judgement{} : rewritten;
}

struct RecordJudgement {
  Judgement judgement;
  std::int32_t record_number = 0;  // where the request's record stands now
};

// The request's record wherever the index holds it now (the host may have packed the index):
// the journaled place first, else the last record with the message's number.
RecordJudgement judge_record(FileSystem& fs, const ParmsConfig& parms, const RequestWrites& w) {
  RecordJudgement out;
  const Opening opening =
      fs.try_open_existing_file(parms.msg_file, FileMode::record, index_record_size);
  if (opening.failure == failure::file_not_found || opening.failure == failure::path_not_found) {
    out.judgement = changed("the message index is gone");
    return out;
  }
  if (opening.failure != 0) fail_on_file(opening.failure, parms.msg_file);
  ClosingFile index(fs, opening.handle);
  const std::int32_t count = round_int32(index_record_count(fs, opening.handle));
  std::optional<Text> found;
  if (w.record_number <= count) {
    Text record = fs.read_record(opening.handle, w.record_number);
    if (message_number(decode_index_record(record)) == w.message_number) {
      found = std::move(record);
      out.record_number = w.record_number;
    }
  }
  for (std::int32_t n = count; !found && n >= 1; --n) {
    Text record = fs.read_record(opening.handle, n);
    if (message_number(decode_index_record(record)) == w.message_number) {
      found = std::move(record);
      out.record_number = n;
    }
  }
  index.close();
  if (!found) {
    out.judgement = changed("its record is gone from the index");
    return out;
  }
  // Its sectors lie where the passes write it: where it stands now.
  const std::int64_t offset = static_cast<std::int64_t>(out.record_number - 1) *
                              static_cast<std::int64_t>(index_record_size);
  out.judgement.judged = judge_record_bytes(*found, offset, w.record_before, w.reply_record);
  if (out.judgement.judged == Judged::changed) out.judgement.why = "its record was changed";
  return out;
}

// Each pass reads the record afresh and writes back what it read with its own fields.
void apply_record(FileSystem& fs, const ParmsConfig& parms, const RequestWrites& w,
                  std::int32_t record_number) {
  const IndexRecord reply = decode_index_record(w.reply_record);
  const auto at = static_cast<Real>(record_number);
  for (int pass = 1; pass <= 3; ++pass) {
    const FileHandle index = open_index_file(fs, parms.msg_file);
    IndexRecord record = read_index_record(fs, index, at);
    apply_reply_pass(record, reply, pass);
    write_index_record(fs, index, at, record);
    fs.close_all_files();
  }
}

// What an append at `at` leaves from there on: the new bytes, then whatever of the bytes it
// writes over reaches beyond them.
Text appended(const Text& bytes, const AppendPoint& at) {
  Text out = bytes;
  if (at.overwritten.size() > bytes.size()) out += at.overwritten.substr(bytes.size());
  return out;
}

std::uint64_t hash_before(const FileEnd& end, std::int64_t offset) {
  const std::int64_t window_start = end.size - static_cast<std::int64_t>(end.last.size());
  const std::int64_t from =
      std::max<std::int64_t>(window_start, std::max<std::int64_t>(0, offset - append_mark_window));
  return fnv1a(std::string_view(end.last).substr(static_cast<std::size_t>(from - window_start),
                                                 static_cast<std::size_t>(offset - from)));
}

AppendPoint point_at_end(const FileEnd& end) {
  const std::int64_t window_start = end.size - static_cast<std::int64_t>(end.last.size());
  const std::int64_t tail_start = std::max(window_start, end.size - append_mark_window);
  const std::size_t mark = end.last.find(static_cast<char>(end_of_file_mark),
                                         static_cast<std::size_t>(tail_start - window_start));
  AppendPoint point;
  point.offset = mark == Text::npos ? end.size : window_start + static_cast<std::int64_t>(mark);
  point.overwritten = end.last.substr(static_cast<std::size_t>(point.offset - window_start));
  return point;
}

// Puts an append where it belongs. At the journaled point (or the one a mark moved it to), when
// the bytes before it are still the ones found there: done when the bytes stand there whole, due
// when the file still ends as it did or as a write of these bytes cut short (by a kill or a
// power loss) left it. Anywhere else the host has taken the file in, cut or grown it since: the
// bytes go at its present end, which a mark records first, so that a run stopped in that write
// finishes it there.
void apply_append(FileSystem& fs, Marks& marks, std::size_t request, int step, const Text& name,
                  const AppendStep& journaled) {
  AppendPoint at = journaled.at;
  std::uint64_t end_hash = journaled.end_hash;
  if (const Mark* moved = marks.moved(request, step)) {
    at = moved->at;
    end_hash = moved->end_hash;
  }
  const Text expected = appended(journaled.bytes, at);
  const std::int64_t from = std::max<std::int64_t>(0, at.offset - append_mark_window);
  const auto before_length = static_cast<std::size_t>(at.offset - from);
  const std::optional<FilePart> part =
      fs.read_part(name, from, before_length + expected.size() + 1);
  if (part && part->size >= at.offset && part->bytes.size() >= before_length &&
      fnv1a(std::string_view(part->bytes).substr(0, before_length)) == end_hash) {
    const std::string_view present = std::string_view(part->bytes).substr(before_length);
    const Judged judged = judge_append_bytes(present, at.offset, expected, at.overwritten);
    if (judged == Judged::done) return;
    if (judged == Judged::due) {
      fs.write_at(name, at.offset, expected);
      return;
    }
  }
  const FileEnd end = file_end(fs, name);
  Mark mark;
  mark.request = request;
  mark.step = step;
  mark.moved = true;
  mark.at = point_at_end(end);
  mark.end_hash = hash_before(end, mark.at.offset);
  add_mark(fs, marks, mark);
  fs.write_at(name, mark.at.offset, appended(journaled.bytes, mark.at));
}

// The request's steps that are not done yet, in their order: the reply over the text, the
// forward message, the record's three passes, the log entry. Before any of them, the text and
// the record are judged: when the host changed either, nothing more of the request is applied,
// and it gives false.
bool apply_request(FileSystem& fs, const ParmsConfig& parms, const RequestWrites& w,
                   std::size_t index, Marks& marks, std::ostream& errors,
                   std::optional<StagedReplacement>& staged) {
  const Text text_name = journal_text_name(parms, w.message_number);
  Judgement text{Judged::done, {}};
  if (!marks.done(index, text_step)) text = judge_text(fs, text_name, w);
  RecordJudgement record;
  record.judgement.judged = Judged::done;
  if (!marks.done(index, record_step)) record = judge_record(fs, parms, w);
  for (const Judgement* judged : {&text, &record.judgement}) {
    if (judged->judged != Judged::changed) continue;
    errors << "Kolpar: message " << number_text_of(w.message_number)
           << ": not completed: " << judged->why << "\n";
    return false;
  }

  // The directory entry reaches the disk with the flush before the journal is removed; a reply
  // staged before the journal's flush is on the disk already and only renamed.
  if (text.judged == Judged::due) {
    if (staged) {
      fs.finish_replacement(*staged, false);
      staged.reset();
    } else {
      fs.replace_file(text_name, w.reply,
                      ReplaceOptions{.sync_directory = false, .replace_linked = true});
    }
  }
  mark_done(fs, marks, index, text_step);
  if (!w.forward.bytes.empty() && !marks.done(index, forward_step)) {
    apply_append(fs, marks, index, forward_step, forward_file_name, w.forward);
    mark_done(fs, marks, index, forward_step);
  }
  if (record.judgement.judged == Judged::due) apply_record(fs, parms, w, record.record_number);
  mark_done(fs, marks, index, record_step);
  if (!w.log.bytes.empty() && !marks.done(index, log_step)) {
    apply_append(fs, marks, index, log_step, log_file_name(parms), w.log);
    mark_done(fs, marks, index, log_step);
  }
  return true;
}

// The state file as a sending found it (due), as the sending leaves it (done), or changed by
// someone since. It is only ever replaced whole, so no write of its own leaves a part of it.
Judgement judge_state(FileSystem& fs, const Text& name, const UpdatesWrites& u) {
  const std::optional<FilePart> part = fs.read_part(name, 0, u.state.size() + 1);
  if (part && part->size == static_cast<std::int64_t>(u.state.size()) && part->bytes == u.state) {
    return {Judged::done, {}};
  }
  if (!part) return u.state_existed ? changed("it was deleted") : Judgement{};
  if (u.state_existed && part->size == u.state_size) {
    const std::optional<std::uint64_t> hash = hash_of_part(fs, name, 0, u.state_size);
    if (u.state_size == 0 || (hash && *hash == u.state_hash)) return {};
  }
  return changed("it was changed");
}

// The sending's steps that are not done yet: each message's append, then the state file. A
// message goes to the forward file whatever became of the state file; the state file is left
// alone when someone changed it since (its callsigns are then sent again). Gives whether the
// state file stands as the sending leaves it.
bool apply_updates(FileSystem& fs, const ParmsConfig& parms, const UpdatesWrites& u, Marks& marks,
                   std::ostream& errors) {
  for (std::size_t i = 0; i < u.forwards.size(); ++i) {
    if (marks.done(i, forward_step)) continue;
    apply_append(fs, marks, i, forward_step, forward_file_name, u.forwards[i]);
    mark_done(fs, marks, i, forward_step);
  }
  fs.close_all_files();
  if (marks.done(0, state_step)) return true;
  const Text name = updates_state_file_name(parms);
  const Judgement state = judge_state(fs, name, u);
  if (state.judged == Judged::changed) {
    errors << "Kolpar: " << printable_text(name) << ": not rewritten: " << state.why
           << " since the update messages were journaled\n";
    return false;
  }
  // The directory entry reaches the disk with the flush before the journal is removed.
  if (state.judged == Judged::due) {
    fs.replace_file(name, u.state, ReplaceOptions{.sync_directory = false});
  }
  mark_done(fs, marks, 0, state_step);
  return true;
}

// Whether each request was applied. `staged` holds the replies made ready before the journal
// was flushed, one a request (none where there is none); those not used are removed.
std::vector<bool> apply_journal(FileSystem& fs, const ParmsConfig& parms, const Journal& journal,
                                Marks& marks, Text& number_text, std::ostream& errors,
                                std::vector<std::optional<StagedReplacement>>& staged) {
  staged.resize(journal.requests.size());
  std::vector<bool> applied;
  for (std::size_t i = 0; i < journal.requests.size(); ++i) {
    const RequestWrites& w = journal.requests[i];
    number_text = number_text_of(w.message_number);
    applied.push_back(apply_request(fs, parms, w, i, marks, errors, staged[i]));
    fs.close_all_files();
    // A reply the request did not take (its text done already, or the host's since).
    if (staged[i]) fs.drop_replacement(*staged[i]);
    staged[i].reset();
  }
  return applied;
}

// Every directory a journal's steps write in, for the flush before the journal goes.
std::vector<Text> written_places(const ParmsConfig& parms) {
  return {Text(), parms.bbwpag_dir, parms.msg_dir, parms.msg_file};
}

// The bytes of the record that each pass writes (its fields, length bytes and areas), found
// by letting the pass copy a record of all ones onto one of all zeros.
using PassBytes = std::array<std::array<bool, index_record_size>, 3>;

PassBytes bytes_of_passes() {
  PassBytes out{};
  const IndexRecord ones = decode_index_record(Text(index_record_size, '\xff'));
  for (int pass = 1; pass <= 3; ++pass) {
    IndexRecord record = decode_index_record(Text(index_record_size, '\0'));
    apply_reply_pass(record, ones, pass);
    const Text bytes = encode_index_record(record);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      out[static_cast<std::size_t>(pass - 1)][i] = bytes[i] != '\0';
    }
  }
  return out;
}

// Of a range that starts at `offset` of a file and is `size` bytes long: where the piece that
// begins `from` bytes into it ends, at the end of its sector or of the range.
std::size_t piece_end(std::int64_t offset, std::size_t from, std::size_t size) {
  const std::int64_t at = offset + static_cast<std::int64_t>(from);
  const std::int64_t sector_end = (at / disk_sector_size + 1) * disk_sector_size;
  return std::min(size, static_cast<std::size_t>(sector_end - offset));
}

}  // namespace

bool left_by_power_loss(std::string_view present, std::int64_t offset, std::string_view now,
                        std::string_view was) {
  if (was.size() > now.size()) return false;
  // The file's old size, or the new one.
  if (present.size() != was.size() && present.size() != now.size()) return false;
  for (std::size_t from = 0; from < present.size();) {
    const std::size_t to = piece_end(offset, from, present.size());
    const std::string_view piece = present.substr(from, to - from);
    bool old = true;
    for (std::size_t i = from; i < to && old; ++i) {
      old = present[i] == (i < was.size() ? was[i] : '\0');
    }
    if (!old && piece != now.substr(from, to - from)) return false;
    from = to;
  }
  return true;
}

Judged judge_record_bytes(std::string_view found, std::int64_t offset, std::string_view before,
                          std::string_view reply) {
  static const PassBytes passes = bytes_of_passes();
  const auto size = static_cast<std::size_t>(index_record_size);
  if (found.size() != size || before.size() != size || reply.size() != size) {
    return Judged::changed;
  }
  bool all_done = true;
  for (const auto& written : passes) {
    for (std::size_t from = 0; from < size;) {
      const std::size_t to = piece_end(offset, from, size);
      bool done = true;
      bool due = true;
      for (std::size_t i = from; i < to; ++i) {
        if (!written[i]) continue;
        done = done && found[i] == reply[i];
        due = due && found[i] == before[i];
      }
      if (!done && !due) return Judged::changed;
      all_done = all_done && done;
      from = to;
    }
  }
  return all_done ? Judged::done : Judged::due;
}

Judged judge_append_bytes(std::string_view present, std::int64_t offset, std::string_view expected,
                          std::string_view overwritten) {
  if (present.substr(0, expected.size()) == expected) return Judged::done;
  if (torn_write(present, expected, overwritten)) return Judged::due;
  // Past the append's end the file holds what the run's later appends to it wrote (each judged
  // by its own step), or nothing.
  if (left_by_power_loss(present.substr(0, expected.size()), offset, expected, overwritten)) {
    return Judged::due;
  }
  return Judged::changed;
}

Text encode_journal(const Journal& journal) {
  if (journal.updates) {
    const UpdatesWrites& u = *journal.updates;
    Text out = updates_head;
    put_field(out, std::to_string(u.forwards.size()));
    for (const AppendStep& step : u.forwards) put_step(out, step);
    put_field(out, u.state);
    put_field(out, u.state_existed ? "1" : "0");
    put_field(out, std::to_string(u.state_size));
    put_field(out, hex16(u.state_hash));
    out += journal_end + hex16(fnv1a(out)) + "\r\n";
    return out;
  }
  Text out = journal_head;
  put_field(out, std::to_string(journal.requests.size()));
  for (const RequestWrites& w : journal.requests) {
    put_field(out, std::to_string(w.message_number));
    put_field(out, std::to_string(w.record_number));
    put_field(out, w.reply);
    put_field(out, w.text_existed ? "1" : "0");
    put_field(out, std::to_string(w.text_size));
    put_field(out, w.text_start);
    put_field(out, hex16(w.text_rest_hash));
    put_field(out, w.record_before);
    put_field(out, w.reply_record);
    put_step(out, w.forward);
    put_step(out, w.log);
  }
  out += journal_end + hex16(fnv1a(out)) + "\r\n";
  return out;
}

namespace {

std::optional<DecodedJournal> decode_updates_journal(const Text& bytes) {
  FieldReader in(bytes, 0);
  if (!in.literal(updates_head)) return std::nullopt;
  std::size_t count = 0;
  if (!in.take_number(count)) return std::nullopt;
  DecodedJournal decoded;
  UpdatesWrites u;
  // A count no sending reaches is still read, so that a torn journal is told from a whole one;
  // the reading stops at the first step that is not there.
  for (std::size_t i = 0; i < count; ++i) {
    AppendStep step;
    if (!take_step(in, step)) return std::nullopt;
    u.forwards.push_back(std::move(step));
  }
  Text existed;
  if (!in.take(u.state) || !in.take(existed) || !in.take_number(u.state_size) ||
      !in.take_hash(u.state_hash)) {
    return std::nullopt;
  }
  if (!in.checksum(journal_end, 0)) return std::nullopt;
  decoded.body_size = in.at();
  u.state_existed = existed == "1";
  decoded.valid = updates_are_sound(u, existed);
  if (decoded.valid) decoded.journal.updates = std::move(u);
  return decoded;
}

}  // namespace

std::optional<DecodedJournal> decode_journal(const Text& bytes) {
  if (bytes.compare(0, updates_head.size(), updates_head) == 0) {
    return decode_updates_journal(bytes);
  }
  FieldReader in(bytes, 0);
  if (!in.literal(journal_head)) return std::nullopt;
  std::size_t count = 0;
  if (!in.take_number(count)) return std::nullopt;
  DecodedJournal decoded;
  // A count no group reaches is no journal of a run's; its requests are still read, so that a
  // torn one is told from a whole one.
  if (count < 1 || count > max_journal_requests) decoded.valid = false;
  for (std::size_t i = 0; i < count; ++i) {
    RequestWrites w;
    Text existed;
    const bool whole = in.take_number(w.message_number) && in.take_number(w.record_number) &&
                       in.take(w.reply) && in.take(existed) && in.take_number(w.text_size) &&
                       in.take(w.text_start) && in.take_hash(w.text_rest_hash) &&
                       in.take(w.record_before) && in.take(w.reply_record) &&
                       take_step(in, w.forward) && take_step(in, w.log);
    if (!whole) return std::nullopt;
    w.text_existed = existed == "1";
    if ((existed != "0" && existed != "1") || !request_is_sound(w)) decoded.valid = false;
    if (decoded.valid) decoded.journal.requests.push_back(std::move(w));
  }
  if (!in.checksum(journal_end, 0)) return std::nullopt;
  decoded.body_size = in.at();
  if (!decoded.valid) decoded.journal.requests.clear();
  return decoded;
}

std::size_t max_journal_file_size(std::size_t requests) {
  const std::size_t per_request =
      4 * max_journal_text + 2 * static_cast<std::size_t>(index_record_size) +
      2 * static_cast<std::size_t>(append_mark_window) + request_fields * field_overhead;
  const std::size_t body =
      journal_head.size() + field_overhead + journal_end.size() + hash_digits + 2 +
      std::min(requests * per_request, std::max(max_journal_body, per_request));
  return body + requests * max_marks_per_request * max_mark_size;
}

std::size_t max_updates_journal_file_size(std::size_t messages) {
  const std::size_t per_message = max_journal_text + static_cast<std::size_t>(append_mark_window) +
                                  4 * field_overhead + max_marks_per_request * max_mark_size;
  const std::size_t body = updates_head.size() + 5 * field_overhead + max_journal_body +
                           journal_end.size() + hash_digits + 2;
  // The state file's step has marks of its own.
  return body + std::min(messages, max_update_messages) * per_message +
         max_marks_per_request * max_mark_size;
}

Text updates_state_file_name(const ParmsConfig& parms) {
  return parms.bbwpag_dir + "UPDATES.WPS";
}

void note_state_before(FileSystem& fs, const ParmsConfig& parms, UpdatesWrites& writes) {
  const Text name = updates_state_file_name(parms);
  const std::optional<FilePart> whole = fs.read_part(name, 0, 0);
  writes.state_existed = whole.has_value();
  writes.state_size = whole ? whole->size : 0;
  writes.state_hash = 0;
  if (!whole) return;
  const std::optional<std::uint64_t> hash = hash_of_part(fs, name, 0, writes.state_size);
  if (writes.state_size > 0 && !hash) {
    fail_on_file(failure::path_file_access_error, name, "it changed while it was measured");
  }
  writes.state_hash = hash.value_or(Hash64{}.value);
}

FileEnd file_end(FileSystem& fs, const Text& name) {
  FileEnd end;
  const std::optional<FilePart> whole = fs.read_part(name, 0, 0);
  if (!whole) return end;
  const std::int64_t from =
      std::max<std::int64_t>(0, whole->size - static_cast<std::int64_t>(end_window));
  const std::optional<FilePart> last = fs.read_part(name, from, end_window);
  if (!last) return end;
  end.size = last->size;
  end.last = last->bytes;
  // A file that changed size between the two looks is taken as it is at the second.
  if (from + static_cast<std::int64_t>(end.last.size()) != end.size) {
    end.last = end.last.substr(
        0, static_cast<std::size_t>(std::max<std::int64_t>(
               0, std::min<std::int64_t>(end.size - from,
                                         static_cast<std::int64_t>(end.last.size())))));
    end.size = from + static_cast<std::int64_t>(end.last.size());
  }
  return end;
}

void place_append_step(AppendStep& step, FileEnd& end) {
  if (step.bytes.empty()) return;
  step.at = point_at_end(end);
  step.end_hash = hash_before(end, step.at.offset);
  // The file as the append leaves it; the window keeps what precedes the point, so the next
  // append's point and hash can be found in it.
  const std::int64_t window_start = end.size - static_cast<std::int64_t>(end.last.size());
  const Text expected = appended(step.bytes, step.at);
  end.last = end.last.substr(0, static_cast<std::size_t>(step.at.offset - window_start)) + expected;
  end.size = step.at.offset + static_cast<std::int64_t>(expected.size());
}

void note_text_before(FileSystem& fs, const Text& text_name, RequestWrites& w) {
  const std::optional<FilePart> start = fs.read_part(text_name, 0, w.reply.size());
  w.text_existed = start.has_value();
  w.text_size = start ? start->size : 0;
  w.text_start = start ? start->bytes : Text();
  w.text_rest_hash = 0;
  if (!start) return;
  const std::optional<std::uint64_t> rest =
      hash_of_part(fs, text_name, static_cast<std::int64_t>(w.text_start.size()), w.text_size);
  // A text that changes while it is measured is measured as the host left it at the end.
  if (!rest) {
    fail_on_file(failure::path_file_access_error, text_name, "it changed while it was measured");
  }
  w.text_rest_hash = *rest;
}

Text journal_text_name(const ParmsConfig& parms, std::uint16_t message_number) {
  return text_file_name_for(parms, number_text_of(message_number));
}

std::vector<bool> commit_journal(FileSystem& fs, const ParmsConfig& parms, const Journal& journal,
                                 Text& number_text, std::ostream& errors) {
  if (journal.requests.empty()) return {};
  const Text bytes = encode_journal(journal);
  // Every reply goes into its temporary first, so that one flush brings them to the disk with
  // the journal: the renames over the texts that follow need no flush of their own.
  std::vector<std::optional<StagedReplacement>> staged;
  FileIdentity journal_file;
  const auto drop_staged = [&] {
    for (const auto& replacement : staged) {
      if (replacement) fs.drop_replacement(*replacement);
    }
  };
  try {
    for (const RequestWrites& w : journal.requests) {
      // A text of several names is replaced: its other names keep the request.
      staged.push_back(fs.stage_replacement(journal_text_name(parms, w.message_number), w.reply,
                                            ReplaceOptions{.replace_linked = true}));
    }
    journal_file = fs.write_new_file(journal_file_name, bytes);
    fs.sync_file_systems({Text(), parms.msg_dir});
  } catch (const Failure&) {
    drop_staged();
    throw;
  }
  Marks marks;
  marks.journal = journal_file;
  marks.boot = fs.boot_identity();
  marks.body_hash = fnv1a(bytes);
  marks.end = static_cast<std::int64_t>(bytes.size());
  marks.limit = static_cast<std::int64_t>(max_journal_file_size(journal.requests.size()));
  std::vector<bool> applied;
  try {
    applied = apply_journal(fs, parms, journal, marks, number_text, errors, staged);
  } catch (const Failure&) {
    // The journal stays for the next run, which writes its replies afresh.
    drop_staged();
    throw;
  }
  fs.sync_file_systems(written_places(parms));
  fs.delete_file(journal_file_name);
  return applied;
}

bool commit_updates_journal(FileSystem& fs, const ParmsConfig& parms, const UpdatesWrites& writes,
                            std::ostream& errors) {
  Journal journal;
  journal.updates = writes;
  const Text bytes = encode_journal(journal);
  const FileIdentity journal_file = fs.write_new_file(journal_file_name, bytes);
  fs.sync_file_systems({Text()});
  Marks marks;
  marks.journal = journal_file;
  marks.boot = fs.boot_identity();
  marks.body_hash = fnv1a(bytes);
  marks.end = static_cast<std::int64_t>(bytes.size());
  marks.limit = static_cast<std::int64_t>(journal_file_limit(journal));
  const bool rewritten = apply_updates(fs, parms, writes, marks, errors);
  fs.close_all_files();
  fs.sync_file_systems(written_places(parms));
  fs.delete_file(journal_file_name);
  return rewritten;
}

FoundJournal find_journal(FileSystem& fs) {
  FoundJournal found;
  // Opened once, and judged and read through that one opening: whatever is put under the name
  // after it (a file swapped in by whoever may write the directory) is neither judged nor read.
  const std::optional<FileHandle> opened = fs.open_unfollowed(journal_file_name);
  if (!opened) return found;
  ClosingFile closing(fs, *opened);
  const FileFacts facts = fs.handle_facts(*opened);
  found.identity = fs.handle_identity(*opened);
  const auto refuse = [&](Text why) {
    found.kind = JournalKind::refused;
    found.why = std::move(why);
    return found;
  };
  if (facts.kind != FileFacts::Kind::regular) return refuse("it is not a regular file");
  if (!facts.owned_by_user && facts.owned_by_root) {
    // A root run's: only root may complete it.
    found.advised = true;
    return refuse("owned by root: run Kolpar once as root to complete it, or remove it");
  }
  if (!facts.owned_by_user) return refuse("it is owned by another user");
  if (facts.links > 1) return refuse("it has more than one link");
  if ((facts.mode & 022U) != 0) return refuse("it is writable by group or others");
  const std::size_t largest = std::max(max_journal_file_size(max_journal_requests),
                                       max_updates_journal_file_size(max_update_messages));
  if (facts.size > static_cast<std::int64_t>(largest)) {
    return refuse("it is larger than any journal a run makes");
  }
  const Text bytes = fs.read_part_of(*opened, 0, largest + 1);
  closing.close();
  if (bytes.size() > largest) return refuse("it is larger than any journal a run makes");
  std::optional<DecodedJournal> decoded = decode_journal(bytes);
  if (!decoded) {
    found.kind = JournalKind::torn;
    return found;
  }
  if (!decoded->valid) return refuse("it holds what no run writes");
  if (bytes.size() > journal_file_limit(decoded->journal)) {
    return refuse("it is larger than any journal a run makes");
  }
  found.kind = JournalKind::whole;
  found.decoded = std::move(*decoded);
  found.bytes = bytes;
  return found;
}

Text journal_request_sender(const RequestWrites& request) {
  if (request.record_before.size() != static_cast<std::size_t>(index_record_size)) return Text();
  return counted_value(decode_index_record(request.record_before).from_call);
}

CompletedJournal complete_journal(FileSystem& fs, const ParmsConfig& parms, Text& number_text,
                                  std::ostream& errors) {
  const FoundJournal found = find_journal(fs);
  switch (found.kind) {
    case JournalKind::none:
      return {};
    case JournalKind::torn:
      fs.delete_file(journal_file_name);
      return {true, {}};
    case JournalKind::refused:
      // The failure's line tells the sysop why.
      fail_on_file(failure::path_file_access_error, journal_file_name,
                   "not replayed: " + found.why +
                       (found.advised ? Text() : Text("; look at it, then remove it")));
    case JournalKind::whole:
      break;
  }
  Marks marks = read_marks(found.bytes, found.decoded, fs.boot_identity());
  marks.journal = found.identity;
  const Journal& journal = found.decoded.journal;
  if (journal.updates) {
    apply_updates(fs, parms, *journal.updates, marks, errors);
    fs.close_all_files();
    fs.sync_file_systems(written_places(parms));
    fs.delete_file(journal_file_name);
    CompletedJournal completed{true, {}};
    completed.update_messages = journal.updates->forwards.size();
    return completed;
  }
  std::vector<std::optional<StagedReplacement>> none;
  const std::vector<bool> applied =
      apply_journal(fs, parms, journal, marks, number_text, errors, none);
  fs.sync_file_systems(written_places(parms));
  fs.delete_file(journal_file_name);
  CompletedJournal completed{true, {}};
  for (std::size_t i = 0; i < applied.size(); ++i) {
    if (!applied[i]) continue;
    completed.requests.push_back(
        {journal.requests[i].message_number, journal_request_sender(journal.requests[i])});
  }
  return completed;
}

void sync_journal_removal(FileSystem& fs) {
  // The journal lies in the current directory.
  fs.sync_directory(Text());
}

}  // namespace kolpar
