// The check of a BBS directory. Implementation notes:
// - "PARMS.BB" is read by the run's own reading (trace_parms), which also reports the key lines
//   past the eighth counted key that a run never reads. A value's line is the last line that a
//   run reads for its key.
// - A "PARMS.BB" with LF line ends and no CR is the one finding about it: what the reading made
//   of it is no setting of the sysop's, so nothing its values name is looked at.
// - Every other file is looked at through PosixFiles::probe or opened for reading only, so the
//   check leaves every byte and every modification time as it found them. What may be written
//   is what the effective user may write (faccessat), as a run started by that user meets it.
// - The journal is looked at by the run's own find_journal, which only reads; temporaries by
//   the facts of their names, never opened.
// - Each WP file is read once, whole (up to a limit far above what a lookup can take), and its
//   entries are compared with what a lookup searches for: "C~" + callsign + a blank, in the
//   file that wp_file_name gives.
#include "check/check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/last_processed.h"
#include "config/parms.h"
#include "core/failure.h"
#include "core/files.h"
#include "core/text.h"
#include "log/run_log.h"
#include "platform/dos_names.h"
#include "run/journal.h"
#include "wp/wp_files.h"

namespace kolpar {

namespace {

constexpr std::int64_t index_record_bytes = 272;
constexpr std::int64_t max_wp_file_bytes = 32767;
constexpr std::int64_t min_wp_file_bytes = 4;
// A WP file is read up to this size; what lies beyond is far past what a lookup can take.
constexpr std::int64_t wp_read_limit = 1 << 20;
// With a five-digit number and "_", a message identifier of 12 bytes leaves 6 for BID_SIGN.
constexpr std::size_t max_bid_sign_bytes = 6;
// The log's header is 43 bytes plus twice the sign; from 19 bytes it is never under 80.
constexpr std::size_t min_undeleted_sign_bytes = 19;

// What a run does with a counted key that it never reads, its field left empty; and the same
// for a key line past the eighth counted key when the key was not read before.
struct EmptyKey {
  const char* key;
  const char* missing;
  const char* unread;
};
constexpr std::array<EmptyKey, 8> empty_keys = {{
    {"BB_SIGN", "replies go out from an empty callsign", nullptr},
    {"BB_ADDR", "replies name no sender BBS", nullptr},
    {"BB_HIER_ADDR", "replies carry no hierarchical address", nullptr},
    {"BID_SIGN", "reply identifiers end in \"_\"", nullptr},
    {"H_LOOKUP_FILE",
     "a run does not use its value but counts it: without it the reading goes on past the other "
     "seven keys",
     "harmless, since a run does not use its value"},
    {"MSG_FILE", "a run shows \"Cant find \" and ends at once", nullptr},
    {"MSG_DIR", "a run looks for the message texts in the current directory", nullptr},
    {"SEND_WP_TO_BBS", ";FWD_WP_TO_BBS has no default", nullptr},
}};

Text quoted(const Text& value) {
  return "\"" + value + "\"";
}

bool has_drive(const Text& name) {
  return name.size() >= 2 &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':';
}

// What a name on a drive whose root is not set is told.
Text unset_drive(const Text& name) {
  return " names drive " + name.substr(0, 2) + " but KOLPAR_DRIVE_" +
         static_cast<char>(name[0] & ~0x20) + " is not set";
}

// A directory value as a finding names it: "." for the current directory.
Text directory_name(const Text& directory) {
  return directory.empty() ? Text(".") : directory;
}

// A directory value that a file name can be glued to: empty (the current directory), ending in
// a separator, or a drive alone ("C:" + "LAST.WPS").
bool ends_as_directory(const Text& value) {
  if (value.empty()) return true;
  const char last = value.back();
  return last == '\\' || last == '/' || (value.size() == 2 && has_drive(value));
}

struct Check {
  explicit Check(PosixFiles& files_) : files(files_), fs(files_) {}

  PosixFiles& files;
  FileSystem fs;
  ParmsReading parms;
  // Findings about "PARMS.BB" by line (0: the file as a whole), then those about other files.
  std::vector<std::pair<int, Text>> parms_findings;
  std::vector<Text> file_findings;

  // The name as a finding gives it: the DOS name, its line when there is one, and the Linux path
  // that a run's file layer takes for it.
  Text located(const Text& name, int line) {
    Text where = line > 0 ? name + ":" + std::to_string(line) : name;
    // A drive without its root has no path: its finding says so.
    if (const std::optional<std::string> path = files.message_path(name))
      where += " (" + *path + ")";
    return where;
  }

  void parms_finding(int line, const Text& wrong, const Text& consequence) {
    parms_findings.emplace_back(line,
                                located("PARMS.BB", line) + ": " + wrong + ": " + consequence);
  }
  // A finding about another file, or about one line of it.
  void file_finding(const Text& name, const Text& wrong, const Text& consequence, int line = 0) {
    file_findings.push_back(located(name, line) + ": " + wrong + ": " + consequence);
  }

  // The last line that a run reads for the key; none when it reads none.
  const ParmsLine* read_line_of(const Text& key) const {
    const ParmsLine* found = nullptr;
    for (const ParmsLine& line : parms.lines) {
      if (line.read && line.key == key) found = &line;
    }
    return found;
  }
  int line_of(const Text& key) const {
    const ParmsLine* line = read_line_of(key);
    return line == nullptr ? 0 : line->number;
  }

  // Probes a name; a failure of the mapping (a drive without its root) gives its number.
  std::optional<NameProbe> probe(const Text& name, int& failure_code) {
    try {
      return files.probe(name);
    } catch (const Failure& f) {
      failure_code = f.code();
      return std::nullopt;
    }
  }
};

// An existing directory that the user running the check may not write in.
bool unwritable_directory(Check& check, const Text& directory) {
  int code = 0;
  const std::optional<NameProbe> folder = check.probe(directory, code);
  return folder && folder->kind == NameKind::directory && !folder->writable;
}

const EmptyKey& empty_key(const Text& key) {
  for (const EmptyKey& k : empty_keys) {
    if (key == k.key) return k;
  }
  return empty_keys[0];  // every counted key is in the table
}

// What a run uses for a ";" setting that it never reads at the given line.
Text setting_in_force(const Check& check, const Text& key) {
  const ParmsConfig& config = check.parms.config;
  const int line = check.line_of(key);
  const Text from = line > 0 ? " (line " + std::to_string(line) + ")" : Text(" (the default)");
  if (key == ";BBWPAG_DIR") {
    return config.bbwpag_dir.empty() && line == 0 ? Text("the current directory")
                                                  : quoted(config.bbwpag_dir) + from;
  }
  if (key == ";WP_FILE_TYPE") return quoted(config.wp_file_type) + from;
  if (line > 0) return quoted(check.read_line_of(key)->value) + from;
  return quoted(config.fwd_wp_to_bbs) + " (from SEND_WP_TO_BBS)";
}

// Key lines that a run never reads, values cut at 60 characters, counted keys missing.
void check_key_lines(Check& check) {
  const Text stop = "(line " + std::to_string(check.parms.stop_line) + ")";
  for (const ParmsLine& line : check.parms.lines) {
    if (line.read) {
      if (line.cut) {
        check.parms_finding(line.number, line.key + " value longer than 60 characters",
                            "a run takes only its first 60, " + quoted(line.value));
      }
      continue;
    }
    if (line.key.front() == ';') {
      check.parms_finding(line.number, line.key + " after the eighth counted key " + stop,
                          "a run never reads it and uses " + setting_in_force(check, line.key));
    } else if (const ParmsLine* earlier = check.read_line_of(line.key)) {
      check.parms_finding(line.number,
                          line.key + " given again after the eighth counted key " + stop,
                          "a run never reads it and uses " + quoted(earlier->value) + " (line " +
                              std::to_string(earlier->number) + ")");
    } else {
      const EmptyKey& k = empty_key(line.key);
      check.parms_finding(line.number, line.key + " after the eighth counted key " + stop,
                          k.unread != nullptr
                              ? Text(k.unread)
                              : "a run never reads it and leaves it empty, so " + Text(k.missing));
    }
  }
  for (const EmptyKey& k : empty_keys) {
    const bool anywhere = std::any_of(check.parms.lines.begin(), check.parms.lines.end(),
                                      [&](const ParmsLine& line) { return line.key == k.key; });
    if (!anywhere) {
      check.parms_finding(0, Text(k.key) + " missing", k.missing);
    }
  }
}

// A directory value: its ending, its drive, its existence. Gives true when files can be found
// in it.
bool check_directory(Check& check, const Text& key, const Text& value, const Text& glued,
                     const Text& when) {
  if (value.empty()) return true;
  const int line = check.line_of(key);
  const Text named = key + " " + quoted(value);
  if (!ends_as_directory(value)) {
    check.parms_finding(line, named + " does not end in \"\\\"", glued);
    return false;
  }
  int code = 0;
  const std::optional<NameProbe> probe = check.probe(value, code);
  if (!probe) {
    if (has_drive(value)) {
      check.parms_finding(line, named + unset_drive(value),
                          "a run stops with error " + std::to_string(code) + " " + when);
    } else {
      check.parms_finding(line, named + " cannot be looked up (error " + std::to_string(code) + ")",
                          "a run stops with error " + std::to_string(code) + " " + when);
    }
    return false;
  }
  if (probe->kind != NameKind::directory) {
    check.parms_finding(line, named + " names no existing directory",
                        "a run stops with error 76 " + when);
    return false;
  }
  return true;
}

void check_values(Check& check) {
  const ParmsConfig& config = check.parms.config;
  if (config.fwd_wp_to_bbs.empty()) {
    int line = check.line_of(";FWD_WP_TO_BBS");
    if (line == 0) line = check.line_of("SEND_WP_TO_BBS");
    check.parms_finding(line, "no forward address (;FWD_WP_TO_BBS and SEND_WP_TO_BBS are empty)",
                        "replies would read \" sent to  for processing\" and the forward messages "
                        "would have no addressee");
  }
  struct Width {
    const char* key;
    const Text& value;
    std::size_t bytes;
    const char* field;
  };
  const Width widths[] = {
      {"BB_SIGN", config.bb_sign, 6, "sender"},
      {"BB_ADDR", config.bb_addr, 10, "sender BBS"},
      {"BB_HIER_ADDR", config.bb_hier_addr, 32, "hierarchical address"},
  };
  for (const Width& w : widths) {
    if (w.value.size() <= w.bytes) continue;
    check.parms_finding(check.line_of(w.key),
                        Text(w.key) + " " + quoted(w.value) + " is longer than " +
                            std::to_string(w.bytes) + " bytes",
                        "a reply record holds only its first " + std::to_string(w.bytes) + ", " +
                            quoted(w.value.substr(0, w.bytes)) + ", as its " + w.field);
  }
  if (config.bid_sign.size() > max_bid_sign_bytes) {
    // The identifier is the number, "_" and the sign: 12 bytes at most.
    const std::size_t digits = config.bid_sign.size() >= 11 ? 1 : 12 - config.bid_sign.size();
    Text first = "1";
    first.append(digits - 1, '0');
    check.parms_finding(
        check.line_of("BID_SIGN"),
        "BID_SIGN " + quoted(config.bid_sign) + " makes message identifiers longer than 12 bytes",
        "replies to messages from " + (digits == 1 ? Text("0") : first) +
            " on get identifiers cut to 12 bytes");
  }
  if (config.bb_sign.size() >= min_undeleted_sign_bytes) {
    check.parms_finding(check.line_of("BB_SIGN"),
                        "BB_SIGN " + quoted(config.bb_sign) + " has 19 bytes or more",
                        "the log's header alone is then 81 bytes or more, so a run never deletes "
                        "KOLPAR.LOG");
  }
}

// A file read once through the door, up to `limit` bytes; `size` gets its whole size.
Text read_whole(PosixFiles& files, const Text& name, std::int64_t& size, std::int64_t limit) {
  const int handle = files.open(name, Access::read_only, false);
  Text content;
  try {
    size = files.size(handle);
    content.resize(static_cast<std::size_t>(std::min(size, limit)));
    std::size_t done = 0;
    while (done < content.size()) {
      const std::size_t got = files.read_at(handle, static_cast<std::int64_t>(done),
                                            content.data() + done, content.size() - done);
      if (got == 0) break;
      done += got;
    }
    content.resize(done);
  } catch (const Failure&) {
    files.close(handle);
    throw;
  }
  files.close(handle);
  return content;
}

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
    } else if (unwritable_directory(check, directory_of_name(name))) {
      check.file_finding(name, "missing, and its directory is not writable for this user",
                         "a run stops with error 75 at its start");
    } else {
      check.file_finding(name, "missing", "a run creates it empty and answers no request");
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

bool has_lower_case(const Text& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

Text byte_name(std::size_t at, const Text& line, bool last_line) {
  if (at >= line.size()) return last_line ? "the end of the file" : "the end of the line";
  if (line[at] == '\r') return "CR";
  if (line[at] == '\t') return "a tab";
  return "the byte " + std::to_string(static_cast<unsigned char>(line[at]));
}

// The entries of one WP file that a lookup in it can read.
void check_wp_entries(Check& check, const Text& name, const Text& file_part, const Text& content) {
  const ParmsConfig& config = check.parms.config;
  std::map<Text, int> first_lines;
  std::size_t start = 0;
  int number = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool last_line = end == Text::npos;
    if (last_line) end = content.size();
    const Text line = content.substr(start, end - start);
    start = end + 1;
    ++number;

    const std::size_t upper_tag = line.find("C~");
    const std::size_t lower_tag = line.find("c~");
    const std::size_t tag = std::min(upper_tag, lower_tag);
    if (tag == Text::npos) continue;
    std::size_t after = tag + 2;
    while (after < line.size() && static_cast<unsigned char>(line[after]) > 32) ++after;
    const Text callsign = line.substr(tag + 2, after - tag - 2);
    const Text entry = line.substr(tag, after - tag);
    if (callsign.empty()) continue;

    if (tag == lower_tag || has_lower_case(callsign)) {
      check.file_finding(name, "entry " + quoted(entry) + " is in lower case",
                         "a lookup searches for " + quoted("C~" + upper_text(callsign) + " ") +
                             " and never finds it",
                         number);
      continue;
    }
    if (after >= line.size() || line[after] != ' ') {
      check.file_finding(name,
                         "entry " + quoted(entry) + " is followed by " +
                             byte_name(after, line, last_line) + ", not a blank",
                         "a lookup never finds it", number);
      continue;
    }
    const std::optional<Text> home = wp_file_name(callsign, config);
    if (!home) {
      check.file_finding(name, "entry " + callsign + " names no WP file",
                         "a lookup never reads an entry for this callsign", number);
      continue;
    }
    const Text home_part = home->substr(config.bbwpag_dir.size());
    if (!same_folded(home_part, file_part)) {
      check.file_finding(name,
                         "entry " + callsign + " is filed where ;WP_FILE_TYPE " +
                             quoted(config.wp_file_type) + " never looks for it",
                         "a lookup of " + callsign + " reads " + quoted(*home), number);
      continue;
    }
    const auto [first, inserted] = first_lines.emplace(callsign, number);
    if (!inserted) {
      check.file_finding(
          name,
          "second entry for " + callsign + " (first on line " + std::to_string(first->second) + ")",
          "a lookup uses only the first", number);
    }
  }
  if (!content.empty() && content.back() != '\n') {
    check.file_finding(name, "last line without LF",
                       "a lookup reads an entry there to the end of the file, and a line added "
                       "to the file later joins it",
                       number);
  }
}

// The number of lines of a file that hold an entry tag.
int entry_count(const Text& content) {
  int count = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == Text::npos) end = content.size();
    const Text line = content.substr(start, end - start);
    if (line.find("C~") != Text::npos || line.find("c~") != Text::npos) ++count;
    start = end + 1;
  }
  return count;
}

void check_wp_files(Check& check) {
  const ParmsConfig& config = check.parms.config;
  const bool grouped = config.wp_file_type != "S";
  std::vector<Text> names;
  try {
    names = check.files.matching_names(config.bbwpag_dir + "??.WP");
  } catch (const Failure& f) {
    check.file_finding(directory_name(config.bbwpag_dir),
                       "cannot be listed (error " + std::to_string(f.code()) + ")",
                       "its WP files are not checked");
    return;
  }
  // A lookup in a WP file that is not there forwards the callsign.
  if (names.empty()) {
    check.file_finding(directory_name(config.bbwpag_dir), "holds no WP files",
                       "a run finds no callsign and forwards every one");
    return;
  }
  for (const Text& name : names) {
    const std::size_t separator = name.find_last_of("\\/");
    const Text file_part = separator == Text::npos ? name : name.substr(separator + 1);
    std::int64_t size = 0;
    Text content;
    try {
      content = read_whole(check.files, name, size, wp_read_limit);
    } catch (const Failure& f) {
      check.file_finding(name, "cannot be read (error " + std::to_string(f.code()) + ")",
                         "a lookup in it is skipped");
      continue;
    }
    // A lookup names group digit + last character: "0" alone for the file type S.
    const char group = file_part[0];
    const bool looked_up = grouped ? (group >= '0' && group <= '9') : group == '0';
    if (!looked_up) {
      const int entries = entry_count(content);
      if (entries > 0) {
        check.file_finding(
            name, "a file that ;WP_FILE_TYPE " + quoted(config.wp_file_type) + " never reads",
            "its entries (" + std::to_string(entries) + ") are never found");
      }
      continue;
    }
    if (size > max_wp_file_bytes) {
      check.file_finding(name, std::to_string(size) + " bytes, over 32767",
                         "the first lookup in it ends the run with error 6");
    } else if (size < min_wp_file_bytes) {
      check.file_finding(name, std::to_string(size) + " bytes, under 4", "a lookup deletes it");
      continue;
    }
    check_wp_entries(check, name, file_part, content);
  }
}

// A file that a run writes: it must be writable, or creatable in its directory.
void check_writable(Check& check, const Text& name, const Text& directory,
                    const Text& consequence) {
  int code = 0;
  const std::optional<NameProbe> file = check.probe(name, code);
  if (!file) return;
  if (file->kind != NameKind::missing) {
    if (!file->writable || file->kind == NameKind::directory) {
      check.file_finding(name, "not writable for this user", consequence);
    }
    return;
  }
  const std::optional<NameProbe> folder = check.probe(directory, code);
  if (folder && folder->kind == NameKind::directory && !folder->writable) {
    check.file_finding(name, "missing, and its directory is not writable for this user",
                       consequence);
  }
}

// An existing file that the user running the check may write.
bool writable_file(Check& check, const Text& name) {
  int code = 0;
  const std::optional<NameProbe> file = check.probe(name, code);
  return file && file->kind == NameKind::file && file->writable;
}

// In a directory that the run may not write, a file is replaced by writing it in place; a file
// that is not there cannot be made.
void check_writable_files(Check& check, bool wp_directory, bool msg_directory) {
  const ParmsConfig& config = check.parms.config;
  check_writable(check, "CONTINUE.OUT", "",
                 "a run stops with error 75 at the first request that forwards a callsign");
  if (wp_directory) {
    const Text& directory = config.bbwpag_dir;
    const Text state = state_file_name(config);
    check_writable(check, state, directory, "a run stops with error 75 at its start");
    if (unwritable_directory(check, directory)) {
      // A log that is there and writable is appended to, and emptied where a run would
      // delete it.
      if (!writable_file(check, log_file_name(config))) {
        check.file_finding(directory_name(directory),
                           "the log's directory is not writable for this user",
                           "a run cannot create or delete its log KOLPAR.LOG there");
      } else if (writable_file(check, state)) {
        check.file_finding(directory_name(directory),
                           "the WP directory is not writable for this user",
                           "a run writes LAST.WPS in place, without atomic replacement");
      }
    }
  }
  // A request whose text is missing is answered with a new text.
  if (msg_directory && unwritable_directory(check, config.msg_dir)) {
    check.file_finding(directory_name(config.msg_dir),
                       "the message directory is not writable for this user",
                       "a run writes each reply over its request's text in place, without "
                       "atomic replacement, and stops with error 75 at a request whose text is "
                       "missing");
  }
}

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

// A "PARMS.BB" that holds LF but no CR: a run, which ends a line at CR, reads it as one line.
bool lf_line_ends(PosixFiles& files) {
  constexpr std::int64_t limit = 1 << 20;
  std::int64_t size = 0;
  Text content;
  try {
    content = read_whole(files, "PARMS.BB", size, limit);
  } catch (const Failure&) {
    return false;  // the reading of a run went through it; this one has nothing to add
  }
  return content.find('\n') != Text::npos && content.find('\r') == Text::npos;
}

// What stands under a name, in words.
Text kind_words(FileFacts::Kind kind) {
  switch (kind) {
    case FileFacts::Kind::directory:
      return "a directory";
    case FileFacts::Kind::link:
      return "a symbolic link";
    case FileFacts::Kind::fifo:
    case FileFacts::Kind::other:
      return "a FIFO, socket or device";
    case FileFacts::Kind::missing:
    case FileFacts::Kind::regular:
      break;
  }
  return "a file";
}

// "the request of message 101", "the requests of messages 101, 102 and 105".
Text requests_words(const Journal& journal) {
  const std::vector<RequestWrites>& requests = journal.requests;
  Text numbers;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) numbers += i + 1 == requests.size() ? " and " : ", ";
    numbers += std::to_string(requests[i].message_number);
  }
  return requests.size() == 1 ? "the request of message " + numbers
                              : "the requests of messages " + numbers;
}

// A journal left in the current directory: what the next run does with it, as the run's own
// find_journal judges it.
void check_journal(Check& check) {
  const Text name = journal_file_name;
  FoundJournal found;
  FileFacts facts;
  try {
    found = find_journal(check.fs);
    if (found.kind == JournalKind::refused) facts = check.files.facts(name);
  } catch (const Failure& f) {
    check.fs.close_all_files();
    const Text code = std::to_string(f.code());
    check.file_finding(name, "cannot be read (error " + code + ")",
                       "the next run stops with error " + code + " at its start");
    return;
  }
  switch (found.kind) {
    case JournalKind::none:
      return;
    case JournalKind::torn:
      check.file_finding(name, "a journal that a stopped run never committed",
                         "the next run removes it: nothing of it was applied, and its requests "
                         "are answered again");
      return;
    case JournalKind::refused:
      check.file_finding(name, kind_words(facts.kind) + ", refused as a journal since " + found.why,
                         "the next run stops with error 75 at its start, naming it, and answers "
                         "nothing until it is gone");
      return;
    case JournalKind::whole:
      check.file_finding(
          name, "a journal left by a stopped run, holding " + requests_words(found.decoded.journal),
          "the next run completes it before anything else");
      return;
  }
}

// The part of a temporary's name that a run makes: "KOLPAR-", 8 hex digits, ".TMP".
bool is_run_temporary(const Text& part) {
  const Text prefix = "KOLPAR-";
  const Text suffix = ".TMP";
  constexpr std::size_t digits = 8;
  if (part.size() != prefix.size() + digits + suffix.size() ||
      part.compare(0, prefix.size(), prefix) != 0 ||
      part.compare(prefix.size() + digits, suffix.size(), suffix) != 0) {
    return false;
  }
  return std::all_of(part.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     part.begin() + static_cast<std::ptrdiff_t>(prefix.size() + digits),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Something under a temporary's name: a file of this user that a run left, or something else
// that a run never touches.
void temporary_finding(Check& check, const Text& name, const Text& left_by, const Text& removable) {
  FileFacts facts;
  try {
    facts = check.files.facts(name);
  } catch (const Failure&) {
    return;  // nothing a run could trip on: it makes its temporaries under other names
  }
  if (facts.kind == FileFacts::Kind::missing) return;
  if (facts.kind == FileFacts::Kind::regular && facts.owned_by_user) {
    check.file_finding(name, "a temporary file left by " + left_by,
                       "a run never reads it, and it may be removed" + removable);
    return;
  }
  const Text what =
      facts.kind == FileFacts::Kind::regular ? Text("another user's file") : kind_words(facts.kind);
  check.file_finding(name, what + " under a temporary file's name", "a run never touches it");
}

// The temporaries in the directories where a run replaces files: the current directory, the WP
// directory and the message directory, each once.
void check_temporaries(Check& check, const std::vector<Text>& directories) {
  std::vector<FileIdentity> seen;
  for (const Text& directory : directories) {
    try {
      const FileIdentity identity = check.files.identity_of(directory.empty() ? "." : directory);
      if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
      seen.push_back(identity);
    } catch (const Failure&) {
      continue;
    }
    temporary_finding(check, directory + "KOLPAR.TMP", "an older version of Kolpar", "");
    std::vector<Text> names;
    try {
      names = check.files.matching_entries(directory + "KOLPAR-????????.TMP");
    } catch (const Failure&) {
      continue;
    }
    for (const Text& name : names) {
      // The pattern takes letters of either case and any byte for "?".
      if (!is_run_temporary(name.substr(directory.size()))) continue;
      temporary_finding(check, name, "a stopped run", " while no run is going on");
    }
  }
}

// The checks that need no value of "PARMS.BB" beyond the directories found usable, then the
// findings: those about "PARMS.BB" by line, the ones about the file as a whole last, then those
// about other files. Gives the exit status.
int report(Check& check, const std::vector<Text>& temporary_directories, bool wp_directory,
           bool msg_directory, std::ostream& out) {
  check_writable_files(check, wp_directory, msg_directory);
  if (wp_directory) check_state_file(check);
  check_journal(check);
  check_temporaries(check, temporary_directories);

  const auto order = [](const std::pair<int, Text>& f) {
    return f.first == 0 ? std::numeric_limits<int>::max() : f.first;
  };
  std::stable_sort(check.parms_findings.begin(), check.parms_findings.end(),
                   [&](const auto& a, const auto& b) { return order(a) < order(b); });
  for (const auto& finding : check.parms_findings) out << finding.second << "\n";
  for (const Text& finding : check.file_findings) out << finding << "\n";
  const std::size_t count = check.parms_findings.size() + check.file_findings.size();
  out << count << " findings\n";
  return count == 0 ? 0 : 1;
}

}  // namespace

int check_bbs(PosixFiles& files, std::ostream& out) {
  const ProcessUser user = effective_user();
  const Text uid = std::to_string(user.uid);
  out << "Checking as user " << user.name.value_or(uid) << " (uid " << uid << ")\n";
  Check check(files);
  try {
    check.parms = trace_parms(check.fs);
  } catch (const Failure& f) {
    check.fs.close_all_files();
    const Text consequence =
        f.code() == failure::file_not_found || f.code() == failure::bad_file_number
            ? "a run shows \"Cant find PARMS.BB\" and ends"
            : "a run stops with error " + std::to_string(f.code()) + " at its start";
    out << check.located("PARMS.BB", 0) << ": cannot be read (error " << f.code()
        << "): " << consequence << "\n"
        << "1 findings\n";
    return 2;
  }

  // Read as one line, the file gives no key the value written for it: that is the one finding
  // about it, and nothing that its values name is looked at.
  if (lf_line_ends(files)) {
    check.parms_finding(0, "lines end in LF alone",
                        "a run reads the whole file as one line and takes none of its settings "
                        "as written (convert it: sed -i 's/$/\\r/' PARMS.BB, or unix2dos "
                        "PARMS.BB)");
    return report(check, {Text()}, false, false, out);
  }
  check_key_lines(check);
  check_values(check);
  const ParmsConfig& config = check.parms.config;
  const bool wp_directory = check_directory(
      check, ";BBWPAG_DIR", config.bbwpag_dir,
      "a run keeps " + quoted(config.bbwpag_dir + "LAST.WPS") + " and " +
          quoted(config.bbwpag_dir + "KOLPAR.LOG") + " and looks callsigns up in files such as " +
          quoted(config.bbwpag_dir + "0L.WP"),
      "at its start");
  const bool msg_directory = check_directory(
      check, "MSG_DIR", config.msg_dir,
      "a run reads the message texts as " + quoted(config.msg_dir + "BB<number>.MSG") +
          ", finds none and answers every request that lists callsigns \"No "
          "requests reached this server\"",
      "at the first request");
  check_index(check);
  if (wp_directory) check_wp_files(check);
  std::vector<Text> temporary_directories = {Text()};
  if (wp_directory) temporary_directories.push_back(config.bbwpag_dir);
  if (msg_directory) temporary_directories.push_back(config.msg_dir);
  return report(check, temporary_directories, wp_directory, msg_directory, out);
}

}  // namespace kolpar
