// The request's message text: the size test and the routing header that gives the return path.
// The header is read once here for the return path alone; the query lines are read again from
// the top by the lookup, which passes over the same header lines by its own rules.
#include "store/text_reader.h"

#include <cstdint>
#include <string>

#include "core/failure.h"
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

Text message_text_refusal(const FileFacts& facts) {
  switch (facts.kind) {
    case FileFacts::Kind::regular:
      break;
    case FileFacts::Kind::directory:
      return "is a directory";
    case FileFacts::Kind::fifo:
      return "is a FIFO";
    case FileFacts::Kind::missing:
    case FileFacts::Kind::link:
    case FileFacts::Kind::other:
      return "is not a regular file";
  }
  if (facts.size > max_message_text_size) {
    return "is a file of " + std::to_string(facts.size) + " bytes over 16 MiB";
  }
  if (facts.process_is_root && facts.links > 1) {
    return "is a file of " + std::to_string(facts.links) + " links under root";
  }
  return {};
}

MessageText open_message_text(FileSystem& fs, const Text& name) {
  MessageText text;
  const FileHandle handle = fs.open_to_judge(name);
  ClosingFile closing(fs, handle);
  text.facts = fs.handle_facts(handle);
  text.refusal = message_text_refusal(text.facts);
  if (!text.refusal.empty()) {
    closing.close();
    return text;
  }
  text.handle = handle;
  closing.keep();
  return text;
}

TextHeaderResult read_text_header(FileSystem& fs, const ParmsConfig& parms, RequestState& request) {
  request.text_file_name = text_file_name_for(parms, request.number_text);
  request.return_path.clear();
  request.text_missing = false;
  request.text_refusal.clear();

  // One opening, judged on the file it opened, serves the size test and the header. A text that
  // is not there is one without text, and nothing is made for it: the reply creates it.
  MessageText text;
  try {
    text = open_message_text(fs, request.text_file_name);
  } catch (const Failure& missing) {
    if (missing.code() != failure::file_not_found) throw;
    request.text_missing = true;
    return request.update_form ? TextHeaderResult::update_lookup : TextHeaderResult::reply_at_once;
  }
  if (text.handle == 0) {
    request.text_refusal = text.refusal;
    return TextHeaderResult::refused;
  }
  ClosingFile closing(fs, text.handle);
  const std::int64_t size = text.facts.size;
  if (size > max_empty_text_size) {
    request.return_path = return_path_from(kept_header_line(fs, text.handle));
  }
  closing.close();

  if (request.update_form) return TextHeaderResult::update_lookup;
  return size > max_empty_text_size ? TextHeaderResult::query_lines
                                    : TextHeaderResult::reply_at_once;
}

}  // namespace kolpar
