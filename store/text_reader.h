// The request's message text: its file name, the size test, the routing header and its
// return path.
#pragma once

#include <cstdint>

#include "config/parms.h"
#include "core/files.h"
#include "store/request_state.h"

namespace kolpar {

enum class TextHeaderResult {
  reply_at_once,  // a query without text (3 bytes or less, or none): no query reached the server
  refused,        // a text that is not read (message_text_refusal): the request is left
  update_lookup,  // the update form: the only query is update_callsign
  query_lines,    // the query lines are to be read from the top of the text
};

// The largest message text that is read or written: anybody who may write the message directory
// may put a text there, and none of a run's requests or replies comes near this.
inline constexpr std::int64_t max_message_text_size = std::int64_t{16} * 1024 * 1024;

// Why a message text with these facts (of the opened file) is neither read nor written, or empty
// when it may be: what is no regular file, a file over 16 MiB, and for a process of root's a
// file of several links (its other names may be anybody's file that root may read and write).
Text message_text_refusal(const FileFacts& facts);

// A message text opened for reading and judged on the opened file: its handle, or 0 and why it
// is not read. An opening that fails is thrown (53: nothing there).
struct MessageText {
  FileHandle handle = 0;
  FileFacts facts;
  Text refusal;
};
MessageText open_message_text(FileSystem& fs, const Text& name);

Text text_file_name_for(const ParmsConfig& parms, const Text& number_text);
// Sets text_file_name, text_missing, text_refusal and return_path; leaves no file open.
TextHeaderResult read_text_header(FileSystem& fs, const ParmsConfig& parms, RequestState& request);

}  // namespace kolpar
