// Reading the host BBS's parameter file. Each line is tested against a fixed list of key
// prefixes; the host's own keys are counted, and the reading stops at the eighth counted line,
// so our ";" settings only count when they stand before the host's keys are complete.
#include "config/parms.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "core/failure.h"
#include "core/record_print.h"

namespace kolpar {

namespace {

enum class ValueKind { plain, first_character, drop_one_dot, unused };

struct ParmsKey {
  const char* key;
  bool counted;
  Text ParmsConfig::*field;  // null for a key whose value is not used
  ValueKind kind;
};

// Tested in this order; the first key that is a prefix of the line decides.
const std::array<ParmsKey, 11> parms_keys = {{
    {";BBWPAG_DIR", false, &ParmsConfig::bbwpag_dir, ValueKind::plain},
    {";FWD_WP_TO_BBS", false, &ParmsConfig::fwd_wp_to_bbs, ValueKind::plain},
    {";WP_FILE_TYPE", false, &ParmsConfig::wp_file_type, ValueKind::first_character},
    {"BB_SIGN", true, &ParmsConfig::bb_sign, ValueKind::plain},
    {"BB_ADDR", true, &ParmsConfig::bb_addr, ValueKind::plain},
    {"BB_HIER_ADDR", true, &ParmsConfig::bb_hier_addr, ValueKind::drop_one_dot},
    {"BID_SIGN", true, &ParmsConfig::bid_sign, ValueKind::plain},
    {"H_LOOKUP_FILE", true, nullptr, ValueKind::unused},
    {"MSG_FILE", true, &ParmsConfig::msg_file, ValueKind::plain},
    {"MSG_DIR", true, &ParmsConfig::msg_dir, ValueKind::plain},
    {"SEND_WP_TO_BBS", true, &ParmsConfig::send_wp_to_bbs, ValueKind::plain},
}};

// The reading stops at the eighth counted line, a key given twice counting twice.
constexpr std::int16_t counted_keys = 8;
constexpr int max_value_length = 60;
constexpr int max_suffix_length = 19;

// The value of an upper-cased line: what follows the first "=", or the whole line when there is
// none, cut to 60 characters before any blank is removed.
Text line_value(const Text& upper_line, ValueKind kind, int length = max_value_length) {
  const int equals = find_text(upper_line, "=");
  Text value = mid_text(upper_line, equals + 1, length);
  if (kind == ValueKind::first_character) return left_text(trim_left(value), 1);
  value = trim_left(trim_right(value));
  if (kind == ValueKind::drop_one_dot && compare_text(left_text(value, 1), ".") == 0) {
    value = mid_text(value, 2);
  }
  return value;
}

const ParmsKey* matching_key(const Text& upper_line) {
  for (const ParmsKey& k : parms_keys) {
    const Text key = k.key;
    if (compare_text(left_text(upper_line, text_length(key)), key) == 0) return &k;
  }
  return nullptr;
}

// The forward-to value may carry a routing suffix after a blank that follows its first ".":
// "Q0BBS.#REG.XX WP" forwards to Q0BBS.#REG.XX with the suffix WP.
void derive_forward_to(ParmsConfig& config) {
  if (compare_text(config.fwd_wp_to_bbs, "") == 0) config.fwd_wp_to_bbs = config.send_wp_to_bbs;
  const Text& fwd = config.fwd_wp_to_bbs;
  if (find_text(fwd, " ") > 0 && find_text(fwd, ".") > 0) {
    const int dot = find_text(fwd, ".");
    // With a blank appended the search always finds one.
    const Text padded = join_text(fwd, " ");
    const int blank = find_text(dot, padded, " ");
    config.fwd_suffix = trim_blanks(mid_text(padded, blank + 1, max_suffix_length));
    config.fwd_wp_to_bbs = trim_right(left_text(padded, blank - 1));
  }
  if (compare_text(config.fwd_suffix, "") == 0) config.fwd_suffix = "?";
}

const char* const parms_name = "PARMS.BB";
constexpr std::uint32_t root_user = 0;
constexpr std::uint32_t group_write = 020;
constexpr std::uint32_t other_write = 002;

ParmsTrust refusal(Text reason, Text mend) {
  ParmsTrust trust;
  trust.taken = false;
  trust.reason = std::move(reason);
  trust.mend = std::move(mend);
  return trust;
}

ParmsTrust refuse_kind(FileFacts::Kind kind) {
  const Text what = kind == FileFacts::Kind::directory ? "a directory"
                    : kind == FileFacts::Kind::link    ? "a symbolic link"
                                                       : "a FIFO, socket or device";
  return refusal(what + ", not a regular file", "put the BBS's parameter file in its place");
}

// The last part of a path: the file's name as it stands on disk.
Text last_part(const Text& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == Text::npos ? path : path.substr(slash + 1);
}

// Opens "PARMS.BB" for reading. What the opening refuses for not being a file (a directory, a
// FIFO) is judged as untrusted, since a run takes only a regular file; none is opened then.
std::optional<FileHandle> open_parms(FileSystem& fs, ParmsTrust& trust) {
  try {
    return fs.open_file(parms_name, FileMode::read);
  } catch (const Failure& failed) {
    FileFacts facts;
    try {
      facts = fs.facts(parms_name);
    } catch (const Failure&) {
      throw failed;  // what the opening met is the failure to report
    }
    if (facts.kind == FileFacts::Kind::regular || facts.kind == FileFacts::Kind::missing) throw;
    trust = refuse_kind(facts.kind);
    // The opening's own words say which kind of file it is.
    if (!failed.file().reason.empty()) trust.reason = failed.file().reason;
    return std::nullopt;
  }
}

// The judging of the file open under `f`, on that descriptor's facts, and of its line ends.
ParmsTrust judge_opened_parms(FileSystem& fs, FileHandle f) {
  const FileFacts file = fs.handle_facts(f);
  const FileFacts directory = fs.current_directory_facts();
  ParmsAccounts accounts;
  accounts.run_user = fs.run_user();
  accounts.directory_owner = directory.owner;
  accounts.owner_name = fs.user_name(file.owner);
  accounts.group_name = fs.group_name(file.group);
  accounts.directory_owner_name = fs.user_name(directory.owner);
  accounts.file_name = last_part(fs.path_of(parms_name));
  if (accounts.file_name.empty()) accounts.file_name = parms_name;
  ParmsTrust trust = judge_parms_trust(file, accounts);
  if (!trust.taken) return trust;
  if (const int line = lone_line_feed_line(fs, f); line != 0) {
    return refuse_line_feed(line, accounts.file_name);
  }
  return trust;
}

// The reading of the file: stops at the eighth counted line, unless `trace` asks for every key
// line to the end of the file (which then leaves the configuration as the stop made it).
ParmsConfig read_key_lines(FileSystem& fs, ParmsReading* trace) {
  ParmsConfig config;
  ParmsTrust trust;
  const std::optional<FileHandle> opened = open_parms(fs, trust);
  if (opened) trust = judge_opened_parms(fs, *opened);
  if (!trust.taken) {
    if (opened) fs.close_file(*opened);
    if (trace == nullptr) {
      throw Failure(failure::file_not_found, parms_name,
                    FailedFile{parms_name, fs.path_of(parms_name), trust.reason});
    }
    trace->trust = trust;
    return config;
  }
  if (trace != nullptr) trace->trust = trust;
  // A failure part way leaves the file to the error policy, which closes every file. The lines
  // are read through the descriptor judged, from its start.
  const FileHandle f = *opened;
  std::int16_t count = 0;
  int number = 0;
  bool reading = true;
  // The next line, or false at the end; past the stop a failure counts as the end.
  const auto next_line = [&](Text& line) {
    if (reading) {
      if (fs.at_end(f)) return false;
      line = fs.read_line(f);
      return true;
    }
    try {
      if (fs.at_end(f)) return false;
      line = fs.read_line(f);
      return true;
    } catch (const Failure&) {
      return false;
    }
  };
  Text line;
  while (next_line(line)) {
    ++number;
    const Text upper_line = upper_text(trim_left(line));
    const ParmsKey* key = matching_key(upper_line);
    if (key == nullptr) continue;
    const Text value = line_value(upper_line, key->kind);
    if (trace != nullptr) {
      const bool cut = value != line_value(upper_line, key->kind, max_text_length);
      trace->lines.push_back(ParmsLine{number, key->key, key->counted, reading, value, cut});
    }
    if (!reading) continue;
    if (key->field != nullptr) config.*(key->field) = value;
    if (key->counted) ++count;
    if (count == counted_keys) {
      reading = false;
      if (trace == nullptr) break;
      trace->stop_line = number;
    }
  }
  fs.close_file(f);
  derive_forward_to(config);
  return config;
}

}  // namespace

ParmsTrust judge_parms_trust(const FileFacts& file, const ParmsAccounts& accounts) {
  if (file.kind != FileFacts::Kind::regular) return refuse_kind(file.kind);
  const Text& name = accounts.file_name;
  if (file.links != 1) {
    return refusal("a file of " + std::to_string(file.links) +
                       " links: it can be changed through another name",
                   "give it a name of its own: cp -p " + name + " " + name + ".new && mv " + name +
                       ".new " + name);
  }
  const bool root_run = accounts.run_user == root_user;
  if (root_run && file.owner != root_user) {
    return refusal(
        "owned by " + accounts.owner_name +
            ", not by root: a root run would write where its owner says; run Kolpar "
            "as the BBS's user",
        "run Kolpar as the BBS's user, or, if its settings are yours, chown root " + name);
  }
  if (!root_run && file.owner != root_user && file.owner != accounts.run_user &&
      file.owner != accounts.directory_owner) {
    return refusal(
        "owned by " + accounts.owner_name +
            ", not by root, the run's user or the directory's owner",
        "if its settings are yours, chown " + accounts.directory_owner_name + " " + name);
  }
  if ((file.mode & other_write) != 0) {
    return refusal("writable by others: anybody could say where a run writes", "chmod o-w " + name);
  }
  if ((file.mode & group_write) != 0) {
    const Text group = "writable by group " + accounts.group_name;
    if (root_run) {
      return refusal(group +
                         ": a root run would write where they say; run Kolpar as the BBS's "
                         "user",
                     "run Kolpar as the BBS's user, or chmod g-w " + name);
    }
    ParmsTrust trust;
    trust.note = group + ": its members say where a run writes; a root run refuses it";
    return trust;
  }
  return ParmsTrust{};
}

ParmsTrust refuse_line_feed(int line, const Text& file_name) {
  ParmsTrust trust = refusal(
      "line " + std::to_string(line) +
          " ends in LF alone, where CR LF is needed: convert it with sed -i 's/\\r*$/\\r/' " +
          file_name + ", or unix2dos " + file_name,
      "sed -i 's/\\r*$/\\r/' " + file_name + ", or unix2dos " + file_name);
  trust.line = line;
  return trust;
}

int lone_line_feed_line(FileSystem& fs, FileHandle f) {
  constexpr std::size_t part_size = 65536;
  int line = 1;
  bool after_cr = false;
  for (std::int64_t offset = 0;;) {
    const Text part = fs.read_at(f, offset, part_size);
    for (const char c : part) {
      if (c == static_cast<char>(26)) return 0;
      if (c == '\n' && !after_cr) return line;
      if (c == '\r') ++line;
      after_cr = c == '\r';
    }
    if (part.size() < part_size) return 0;
    offset += static_cast<std::int64_t>(part.size());
  }
}

ParmsConfig read_parms(FileSystem& fs) {
  return read_key_lines(fs, nullptr);
}

ParmsReading trace_parms(FileSystem& fs) {
  ParmsReading reading;
  reading.config = read_key_lines(fs, &reading);
  return reading;
}

void PrintTo(const ParmsConfig& config, std::ostream* out) {
  RecordPrinter(*out)
      .text("bbwpag_dir", config.bbwpag_dir)
      .text("fwd_wp_to_bbs", config.fwd_wp_to_bbs)
      .text("fwd_suffix", config.fwd_suffix)
      .text("wp_file_type", config.wp_file_type)
      .text("bb_sign", config.bb_sign)
      .text("bb_addr", config.bb_addr)
      .text("bb_hier_addr", config.bb_hier_addr)
      .text("bid_sign", config.bid_sign)
      .text("msg_file", config.msg_file)
      .text("msg_dir", config.msg_dir)
      .text("send_wp_to_bbs", config.send_wp_to_bbs);
}

}  // namespace kolpar
