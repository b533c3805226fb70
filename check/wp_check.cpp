// The check of the WP files. Each WP file is read once, whole (up to a limit far above what a
// lookup can take), and its entries are compared with what a lookup searches for: "C~" +
// callsign + a blank, in the file that wp_file_name gives.
#include "check/findings.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "core/failure.h"
#include "platform/dos_names.h"
#include "wp/wp_files.h"

namespace kolpar::checking {

namespace {

// Both limits are themselves accepted: 32767 bytes and 4 bytes pass, 32768 and 3 are reported.
constexpr std::int64_t max_wp_file_bytes = 32767;
constexpr std::int64_t min_wp_file_bytes = 4;
// A WP file is read up to this size; what lies beyond is far past what a lookup can take.
constexpr std::int64_t wp_read_limit = 1 << 20;

bool has_lower_case(const Text& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// `at` may equal the line's length, when the entry runs up to the line's end, so that case is
// settled before any byte is indexed. `last_line` tells whether an LF or the end of the file
// stopped it.
Text byte_name(std::size_t at, const Text& line, bool last_line) {
  if (at >= line.size()) return last_line ? "the end of the file" : "the end of the line";
  if (line[at] == '\r') return "CR";
  if (line[at] == '\t') return "a tab";
  return "the byte " + std::to_string(static_cast<unsigned char>(line[at]));
}

// The entries of one WP file that a lookup in it can read.
void check_wp_entries(Check& check, const Text& name, const Text& file_part, const Text& content) {
  // Each line gives at most one entry finding, because every failed test goes on to the next line.
  // Only an entry that passes them all is remembered in `first_lines`, so a misspelt or misfiled
  // entry never makes a later good one look like a duplicate.
  const ParmsConfig& config = check.parms.config;
  std::map<Text, int> first_lines;
  std::size_t start = 0;
  int number = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool last_line = end == Text::npos;
    if (last_line) end = content.size();
    const Text line = content.substr(start, end - start);
    // On a last line without LF this moves one past the end, which ends the loop.
    start = end + 1;
    ++number;

    const std::size_t upper_tag = line.find("C~");
    const std::size_t lower_tag = line.find("c~");
    // npos is the largest value, so the minimum is the tag that comes first in the line, or npos
    // when there is neither. A second tag further along the line is not examined.
    const std::size_t tag = std::min(upper_tag, lower_tag);
    if (tag == Text::npos) continue;
    // Stops at the first byte of 32 or below. "C~Q0ABC 12" gives `after` 7, callsign "Q0ABC" and
    // entry "C~Q0ABC".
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
    // The name from wp_file_name starts with the configured directory, which is cut off so that
    // bare file names are compared.
    const Text home_part = home->substr(config.bbwpag_dir.size());
    if (!same_folded(home_part, file_part)) {
      check.file_finding(name,
                         "entry " + callsign + " is filed where ;WP_FILE_TYPE " +
                             quoted(config.wp_file_type) + " never looks for it",
                         "a lookup of " + callsign + " reads " + check.dos_name(*home), number);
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
  // `number` is here the number of the last line, since the loop counts a tail without LF as a
  // line too.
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
    // A line counts once however many tags it holds, and a tag with no callsign after it counts as
    // well.
    if (line.find("C~") != Text::npos || line.find("c~") != Text::npos) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace

// A failed listing ends the check with one finding, while a file that cannot be read costs only
// its own entries.
void check_wp_files(Check& check) {
  const ParmsConfig& config = check.parms.config;
  // The parameter reading upper-cases this value and keeps its first character, so "s" in the file
  // arrives here as "S". Anything else, even an empty value, counts as grouped.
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
    // Either slash may end the directory part.
    const std::size_t separator = name.find_last_of("\\/");
    const Text file_part = separator == Text::npos ? name : name.substr(separator + 1);
    std::int64_t size = 0;
    Text content;
    try {
      content = read_whole(check.files, name, size, wp_read_limit);
    } catch (const Failure& f) {
      check.file_finding(
          name, "cannot be read: " + check.files.failure_reason(name, Access::read_only, f.code()),
          "a run skips the callsigns it would look up there");
      continue;
    }
    // A lookup names group digit + last character: "0" alone for the file type S.
    const char group = file_part[0];
    // "31.WP" is looked up when grouped but not for type S, and "A1.WP" in neither case.
    const bool looked_up = grouped ? (group >= '0' && group <= '9') : group == '0';
    if (!looked_up) {
      // Without entries nothing is lost, so such a file is passed over silently.
      const int entries = entry_count(content);
      if (entries > 0) {
        check.file_finding(
            name, "a file that ;WP_FILE_TYPE " + quoted(config.wp_file_type) + " never reads",
            "its entries (" + std::to_string(entries) + ") are never found");
      }
      continue;
    }
    // An oversized file still has its entries checked; one under 4 bytes does not, being too short
    // even for "C~A ".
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

}  // namespace kolpar::checking
