// The check of the index and of the requests a run would answer: the index as a run opens and
// writes it, the number in the state file where a run's scan stops, and each request's text as
// a run takes it.
#include "check/findings.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "config/last_processed.h"
#include "core/failure.h"
#include "store/index_record.h"
#include "store/request_state.h"
#include "store/selection.h"
#include "store/text_reader.h"

namespace kolpar::checking {

namespace {

constexpr std::int64_t index_record_bytes = index_record_size;

// Whether a text begins with a number as a run's reading of numbers takes one, blanks, tabs, CR
// and LF passed over wherever they stand: a digit, perhaps after a sign and a point, or "&",
// "&H" or "&O" and a digit of that base. Anything else reads as 0.
bool reads_as_number(const Text& text) {
  Text c;
  for (const char byte : text) {
    if (byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n') c += byte;
  }
  const auto digit_at = [&c](std::size_t i, char highest) {
    return i < c.size() && c[i] >= '0' && c[i] <= highest;
  };
  std::size_t i = 0;
  if (!c.empty() && c[0] == '&') {
    i = 1;
    if (i < c.size() && (c[i] == 'H' || c[i] == 'h')) {
      ++i;
      return digit_at(i, '9') ||
             (i < c.size() && ((c[i] >= 'A' && c[i] <= 'F') || (c[i] >= 'a' && c[i] <= 'f')));
    }
    if (i < c.size() && (c[i] == 'O' || c[i] == 'o')) ++i;
    return digit_at(i, '7');
  }
  if (i < c.size() && (c[i] == '+' || c[i] == '-')) ++i;
  if (i < c.size() && c[i] == '.') ++i;
  return digit_at(i, '9');
}

// A value read from a file as a finding shows it: its bytes below 32 and 127 as "\xNN", and no
// more than 40 bytes of it.
Text shown(const Text& value) {
  constexpr std::size_t most = 40;
  Text out;
  for (std::size_t i = 0; i < value.size() && i < most; ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 32 || byte == 127) {
      out += "\\x";
      out += "0123456789ABCDEF"[byte >> 4];
      out += "0123456789ABCDEF"[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
  }
  if (value.size() > most) out += "...";
  return quoted(out);
}

// What a run does with a request whose text is this: nothing when it is a text it reads and
// writes; else why it is left unanswered.
std::optional<Text> unanswerable_text(Check& check, const Text& name, const FileFacts& facts) {
  const bool root = effective_user().uid == 0;
  FileFacts text = facts;
  if (facts.kind == FileFacts::Kind::link) {
    if (!facts.owned_by_user && !facts.owned_by_root) return Text("a link owned by another user");
    // Followed, as a run follows the sysop's links: what it leads to is judged.
    try {
      const int handle = check.files.open(name, Access::read_only, false);
      text = check.files.handle_facts(handle);
      check.files.close(handle);
    } catch (const Failure& f) {
      if (f.code() == failure::file_not_found) return std::nullopt;  // a text not there
      return check.files.failure_reason(name, Access::read_only, f.code());
    }
  }
  switch (text.kind) {
    case FileFacts::Kind::regular:
      break;
    case FileFacts::Kind::directory:
    case FileFacts::Kind::fifo:
    case FileFacts::Kind::other:
    case FileFacts::Kind::link:
      return kind_words(text.kind);
    case FileFacts::Kind::missing:
      return std::nullopt;
  }
  if (text.size > max_message_text_size) {
    return "a file of " + std::to_string(text.size) + " bytes, over 16 MiB";
  }
  // Under root a second name of the file may be anybody's: it is neither read nor written.
  if (root && text.links > 1)
    return "a file of " + std::to_string(text.links) + " links under root";
  return std::nullopt;
}

}  // namespace

void check_index(Check& check) {
  const Text& name = check.parms.config.msg_file;
  if (name.empty()) return;  // a missing key: reported with the key
  int code = 0;
  const std::optional<NameProbe> probe = check.probe(name, code);
  if (!probe) {
    const int line = check.line_of("MSG_FILE");
    if (has_drive(name)) {
      check.parms_finding(line, "MSG_FILE " + quoted(name) + unset_drive(name),
                          "a run stops with error " + std::to_string(code) + " at its start");
    } else {
      check.parms_finding(line, "MSG_FILE " + quoted(name) + " is not a valid file name",
                          "a run stops with error " + std::to_string(code) + " at its start");
    }
    return;
  }
  if (probe->kind == NameKind::missing) {
    if (probe->failure != failure::file_not_found) {
      check.file_finding(name, "missing, and so is its directory",
                         "a run stops with error 76 at its start");
    } else {
      // A run never creates it: a typo in MSG_FILE, or a host not yet set up.
      check.file_finding(name, "missing",
                         "a run shows \"Cant find " + name +
                             "\" and ends, answering nothing and leaving LAST.WPS as it is");
    }
    return;
  }
  if (probe->kind != NameKind::file) {
    check.file_finding(name, "not a file", "a run stops with error 75 at its start");
    return;
  }
  std::int64_t size = 0;
  try {
    read_whole(check.files, name, size, 0);
  } catch (const Failure& f) {
    check.file_finding(name, "cannot be read (error " + std::to_string(f.code()) + ")",
                       "a run stops with an error at its start");
    return;
  }
  if (size % index_record_bytes != 0) {
    check.file_finding(
        name, std::to_string(size) + " bytes, not a whole number of 272-byte records",
        "a run ignores its last " + std::to_string(size % index_record_bytes) + " bytes");
  }
  // Records are written in place, so only the file itself must be writable. A record that
  // cannot be written fails after its request's text was replaced: the journal keeps the
  // request, and each later run that completes it fails there too.
  if (!probe->writable) {
    check.file_finding(name, "not writable for this user",
                       "a run stops with error 75 at the first request it answers, which it "
                       "leaves half answered, and every later run stops there again");
  }
}

// The number in LAST.WPS, read as a run reads it: its first item. A missing or empty state file
// is a first run's, which answers every request anyway.
void check_state_file(Check& check) {
  const Text name = state_file_name(check.parms.config);
  int code = 0;
  const std::optional<NameProbe> probe = check.probe(name, code);
  if (!probe || probe->kind != NameKind::file) return;
  Text item;
  try {
    const FileHandle f = check.fs.open_file(name, FileMode::read);
    if (!check.fs.at_end(f)) item = check.fs.read_item(f);
    check.fs.close_file(f);
    real_value(item);
  } catch (const Failure& f) {
    check.fs.close_all_files();
    const Text number = std::to_string(f.code());
    check.file_finding(name,
                       item.empty()
                           ? "cannot be read (error " + number + ")"
                           : shown(item) + " is no number a run can take (error " + number + ")",
                       "a run stops with error " + number + " at its start");
    return;
  }
  if (item.empty() || reads_as_number(item)) return;
  check.file_finding(name, shown(item) + " does not read as a number",
                     "a run takes it as 0 and answers every request in the index again");
}

// The requests a run would answer, newest first down to the state file's number as a run scans
// them: a text that is not there is answered "No requests reached this server", one that a run
// cannot take leaves the request unanswered. The index is read whole, for reading only.
void check_requests(Check& check) {
  const ParmsConfig& config = check.parms.config;
  Real last = 0;
  try {
    const FileHandle f = check.fs.open_file(state_file_name(config), FileMode::read);
    const Text item = check.fs.at_end(f) ? Text() : check.fs.read_item(f);
    check.fs.close_file(f);
    last = real_value(item);
  } catch (const Failure&) {
    check.fs.close_all_files();  // no state file, or one found wrong on its own: every request
  }
  std::int64_t size = 0;
  Text index;
  try {
    index =
        read_whole(check.files, config.msg_file, size, std::numeric_limits<std::int64_t>::max());
  } catch (const Failure&) {
    return;  // the index's own finding says why
  }
  RequestState request;
  for (std::size_t record = index.size() / index_record_bytes; record >= 2; --record) {
    Candidate candidate;
    std::copy_n(index.data() + (record - 1) * index_record_bytes, index_record_bytes,
                candidate.bytes.begin());
    if (record_status(candidate.bytes) > 33) continue;
    request.number = record_message_number(candidate.bytes);
    request.number_text = std::to_string(request.number);
    request.from = counted_view(candidate.bytes, CountedField::from_call);
    if (!(static_cast<Real>(request.number) > last)) break;
    if (!classify_candidate(check.fs, config, candidate, request)) continue;
    const Text name = text_file_name_for(config, request.number_text);
    const Text message = "message " + request.number_text + " from " + printable_text(request.from);
    FileFacts facts;
    try {
      facts = check.files.facts(name);
    } catch (const Failure&) {
      continue;  // a name a run cannot map: the message directory's finding says why
    }
    if (facts.kind == FileFacts::Kind::missing) {
      // The update form asks for its callsign in the subject; it needs no text.
      if (!request.update_form) {
        check.file_finding(name, "the text of " + message + " is missing",
                           "a run answers it \"No requests reached this server\"");
      }
      continue;
    }
    if (const std::optional<Text> why = unanswerable_text(check, name, facts)) {
      check.file_finding(name, "the text of " + message + " is " + *why,
                         "a run leaves the request unanswered");
    }
  }
}

}  // namespace kolpar::checking
