// The white-pages lookup: one WP file per group digit and last character, read whole into one
// text and searched once for the callsign's entry.
//
// A callsign comes from a packet message, so it must never steer the file layer: the last
// character becomes part of a file name only when DOS allows it there, and a callsign whose
// last character is not allowed is passed over as if its file had failed to open. The name
// then stays inside the WP directory, holds no wildcard, and the deletion of a short file can
// only ever remove that one file. A callsign that begins with "/" is passed over the same way.
//
// An entry on the last line of a file with no LF behind it runs to the end of the file.
#include "wp/wp_files.h"

#include <cstdint>

#include "core/failure.h"

namespace kolpar {

namespace {

// The group table, by the code of the callsign's second-to-last character.
struct GroupRow {
  int first;
  int last;
  char digit;
};
constexpr GroupRow group_rows[] = {
    {'0', '9', '0'}, {'A', 'B', '1'}, {'C', 'E', '2'}, {'F', 'H', '3'}, {'I', 'K', '4'},
    {'L', 'N', '5'}, {'O', 'Q', '6'}, {'R', 'T', '7'}, {'U', 'W', '8'}, {'X', 'z', '9'},
};

// Bytes that DOS does not take in a file name.
bool valid_name_character(const Text& c) {
  const int code = char_code(c);
  if (code < 33 || code == 127) return false;
  return find_text("\"*+,./:;<=>?[\\]|", c) == 0;
}

// The value of a tag up to the first blank after it. A value with no blank behind it cannot
// be cut and stays empty.
Text tag_word(const Text& line, const Text& tag) {
  const int at = find_text(line, tag);
  if (at == 0) return {};
  const int start = at + 2;
  if (start > text_length(line)) return {};
  const int blank = find_text(start, line, " ");
  if (blank == 0) return {};
  return mid_text(line, start, blank - start);
}

// The value of a tag to the end of the line.
Text tag_rest(const Text& line, const Text& tag) {
  const int at = find_text(line, tag);
  if (at == 0 || at + 2 > text_length(line)) return {};
  return mid_text(line, at + 2);
}

// Drops trailing blanks, CRs, tabs and every other byte of code 32 or below.
Text without_trailing_controls(const Text& value) {
  std::size_t n = value.size();
  while (n > 0 && static_cast<unsigned char>(value[n - 1]) <= 32) --n;
  return left_text(value, static_cast<int>(n));
}

// The entry line of a match at `at`: to the next LF (a CR before it stays), or to the end of
// the file, with one blank appended so that every value ends at a blank. A line that already
// fills a whole text takes no blank.
Text entry_line_at(const Text& content, int at) {
  const int lf = find_text(at, content, "\n");
  Text line = lf == 0 ? mid_text(content, at) : mid_text(content, at, lf - at);
  if (text_length(line) < max_text_length) append_text(line, " ");
  return line;
}

}  // namespace

std::optional<char> wp_group_digit(const Text& callsign, const ParmsConfig& parms) {
  const int length = text_length(callsign);
  if (length == 0) return std::nullopt;
  // A one-character callsign is its own second-to-last character.
  const int code = char_code(length == 1 ? callsign : mid_text(callsign, length - 1, 1));
  for (const GroupRow& row : group_rows) {
    if (code >= row.first && code <= row.last) return parms.wp_file_type == "S" ? '0' : row.digit;
  }
  return std::nullopt;
}

std::optional<Text> wp_file_name(const Text& callsign, const ParmsConfig& parms) {
  const std::optional<char> digit = wp_group_digit(callsign, parms);
  if (!digit) return std::nullopt;
  const Text last = right_text(callsign, 1);
  if (!valid_name_character(last)) return std::nullopt;
  // No callsign begins with "/", and one that does would become a forward line "/EX..." that
  // ends the host's message early.
  if (left_text(callsign, 1) == "/") return std::nullopt;
  Text name = parms.bbwpag_dir;
  append_text(name, Text(1, *digit));
  append_text(name, last);
  append_text(name, ".WP");
  return name;
}

WpEntry parse_wp_entry(const Text& entry_line) {
  WpEntry entry;
  entry.callsign = tag_word(entry_line, "C~");
  entry.home_bbs = tag_word(entry_line, "Q~");
  entry.last_on = without_trailing_controls(tag_word(entry_line, "O~"));
  entry.expires_on = without_trailing_controls(tag_word(entry_line, "E~"));
  entry.name = without_trailing_controls(tag_word(entry_line, "N~"));
  entry.zipcode = without_trailing_controls(tag_word(entry_line, "Z~"));
  entry.location = without_trailing_controls(tag_rest(entry_line, "L~"));
  return entry;
}

LookupResult lookup_callsign(FileSystem& fs, const ParmsConfig& parms, const Text& callsign,
                             ShortWpFile short_file) {
  LookupResult result;
  if (!wp_group_digit(callsign, parms)) {
    result.outcome = LookupOutcome::abandon;
    return result;
  }
  const std::optional<Text> name = wp_file_name(callsign, parms);
  if (!name) {
    // Not a valid file name: the same as an opening refused with 64.
    result.outcome = LookupOutcome::refused;
    result.failure = failure::bad_file_name;
    return result;
  }

  // A file that is not there (a dangling link included) holds no entry: the callsign is not
  // found, and nothing is created for it, so a read-only WP directory still forwards unknown
  // callsigns and no link target is made outside the directory. Any other refusal of the
  // opening (a directory that is not there included) is given back to the caller's policy;
  // every failure after the opening is thrown.
  const Opening opening = fs.try_open_existing_file(*name, FileMode::byte);
  if (opening.failure == failure::file_not_found) {
    result.outcome = LookupOutcome::not_found;
    return result;
  }
  if (opening.failure != 0) {
    result.outcome = LookupOutcome::refused;
    result.failure = opening.failure;
    result.refused_file = opening.refused;
    return result;
  }
  const FileHandle handle = opening.handle;
  ClosingFile file(fs, handle);
  // The opened file is measured and judged at once. What is no regular file (a FIFO, a device,
  // a socket) is one that cannot be opened: nothing is read or deleted through it.
  const FileFacts facts = fs.handle_facts(handle);
  if (facts.kind != FileFacts::Kind::regular) {
    file.close();
    result.outcome = LookupOutcome::refused;
    result.failure = failure::path_file_access_error;
    result.refused_file = FailedFile{*name, fs.path_of(*name), "not a regular file"};
    return result;
  }

  // A file that does not fit in one text ends the run with 6, before anything is read.
  std::int16_t size = 0;
  try {
    size = round_int16(static_cast<double>(to_real(static_cast<double>(facts.size))));
  } catch (const Failure& f) {
    throw Failure(f.code(), FailedFile{*name, {}, "a WP file of 32768 bytes or more"});
  }
  Text content = fs.read_bytes(handle, size);
  if (size < 4) {
    file.close();
    result.outcome = LookupOutcome::not_found;
    if (short_file == ShortWpFile::kept) return result;
    fs.delete_file(*name);
    // The answer goes into a journal, which may reach the disk before the directory does: the
    // deletion is brought there first, so that a journal found after a power loss never stands
    // beside a file its run deleted. A file under 4 bytes is rare; the flush is its own.
    fs.sync_file_systems({*name});
    return result;
  }

  Text pattern = "C~";
  append_text(pattern, callsign);
  append_text(pattern, " ");
  const int at = find_text(content, pattern);
  if (at == 0) {
    file.close();
    result.outcome = LookupOutcome::not_found;
    return result;
  }
  result.entry = parse_wp_entry(entry_line_at(content, at));
  content.clear();
  file.close();
  result.outcome = LookupOutcome::found;
  return result;
}

}  // namespace kolpar
