// Reading the host BBS's parameter file. Each line is tested against a fixed list of key
// prefixes; the host's own keys are counted, and the reading stops at the eighth counted line,
// so our ";" settings only count when they stand before the host's keys are complete.
#include "config/parms.h"

#include <array>

#include "core/failure.h"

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

// The reading of the file: stops at the eighth counted line, unless `trace` asks for every key
// line to the end of the file (which then leaves the configuration as the stop made it).
ParmsConfig read_key_lines(FileSystem& fs, ParmsReading* trace) {
  ParmsConfig config;
  // A failure part way leaves the file to the error policy, which closes every file.
  const FileHandle f = fs.open_file("PARMS.BB", FileMode::read);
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

ParmsConfig read_parms(FileSystem& fs) {
  return read_key_lines(fs, nullptr);
}

ParmsReading trace_parms(FileSystem& fs) {
  ParmsReading reading;
  reading.config = read_key_lines(fs, &reading);
  return reading;
}

}  // namespace kolpar
