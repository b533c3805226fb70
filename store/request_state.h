// The request being answered, as the message store gives it: selection fills the first fields,
// the text reader the name of its text and its return path. What the request will write is
// computed from it, never stored back into it.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace kolpar {

struct RequestState {
  std::uint16_t number = 0;  // the message number, 0 to 65535
  Text number_text;          // its digits, no blank; empty before the first candidate
  Text from;                 // FROM as stored, case kept
  Text subject;              // upper-cased; "Query" when empty
  bool update_form = false;  // subject "I " + callsign
  Text update_callsign;

  Text text_file_name;        // msg_dir + "BB" + number_text + ".MSG"
  Text return_path;           // the kept routing line, or empty
  bool text_missing = false;  // no file stands under text_file_name
  Text text_refusal;          // why the text is neither read nor written ("is a FIFO"), or empty
};

}  // namespace kolpar
