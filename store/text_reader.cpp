// The request's message text: the size test and the routing header that gives the return path.
// The header is read once here for the return path alone; the query lines are read again from
// the top by the lookup, which passes over the same header lines by its own rules.
#include "store/text_reader.h"

#include <cstdint>

#include "core/text.h"

namespace kolpar {

namespace {

// A text of this many bytes or fewer holds no request.
constexpr std::int32_t max_empty_text_size = 3;

// Nothing but blanks (a tab or another control byte is not a blank).
bool is_blank_line(const Text& line) {
  return trim_blanks(line).empty();
}

// The first byte after the leading blanks is above the blank.
bool opens_above_blank(const Text& line) {
  return compare_text(left_text(trim_left(line), 1), " ") > 0;
}

bool is_routing_line(const Text& line) {
  return find_text(line, "R:") > 0;
}

// Cuts the line just after the blank that begins the first occurrence of `item`.
Text cut_item(const Text& line, const Text& item) {
  const int at = find_text(line, item);
  return at > 0 ? left_text(line, at) : line;
}

// Steps through the leading blank lines and the routing header lines of an open text and gives
// the line kept for the return path, before its tests and cuts.
Text kept_header_line(FileSystem& fs, FileHandle text) {
  Text kept;
  Text current;
  // The first read has no end test: the size test has promised a line. A text that yields none
  // all the same fails here with 62.
  do {
    current = fs.read_line(text);
    if (!is_blank_line(current)) kept = current;
  } while (!fs.at_end(text) && !opens_above_blank(current));

  bool stopped_at_end = true;
  while (!fs.at_end(text)) {
    if (!is_blank_line(current)) kept = current;
    current = fs.read_line(text);
    if (!is_routing_line(current)) {
      // The first line after the header is the body: it is never kept, even as the last line.
      stopped_at_end = false;
      break;
    }
  }
  if (stopped_at_end && !is_blank_line(current)) kept = current;
  return kept;
}

// The kept line as the return path: it must name a BBS ("@"), and loses the " #:" and " $:"
// items, keeping the blank in front of the first of them. Case and blanks stay as read.
Text return_path_from(const Text& kept) {
  if (find_text(kept, "@") == 0) return {};
  return cut_item(cut_item(kept, " #:"), " $:");
}

}  // namespace

Text text_file_name_for(const ParmsConfig& parms, const Text& number_text) {
  return join_text(join_text(join_text(parms.msg_dir, "BB"), number_text), ".MSG");
}

TextHeaderResult read_text_header(FileSystem& fs, const ParmsConfig& parms, RequestState& request) {
  request.text_file_name = text_file_name_for(parms, request.number_text);
  request.return_path.clear();

  // Append mode creates a missing text empty; such a request is one without text.
  const FileHandle sized = fs.open_file(request.text_file_name, FileMode::append);
  const std::int32_t size = fs.file_size(sized);
  fs.close_all_files();

  if (size > max_empty_text_size) {
    const FileHandle text = fs.open_file(request.text_file_name, FileMode::read);
    request.return_path = return_path_from(kept_header_line(fs, text));
  }

  if (!request.update_form && size <= max_empty_text_size) return TextHeaderResult::reply_at_once;
  if (request.update_form) return TextHeaderResult::update_lookup;
  fs.close_all_files();
  return TextHeaderResult::query_lines;
}

}  // namespace kolpar
