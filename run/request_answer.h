// The part of answering a request that reads it: its text header and its callsigns with their
// lookups, gathered into an Answer. Nothing is written for the request here; only a WP file under
// 4 bytes may be deleted by a lookup.
#pragma once

#include <cstdint>

#include "config/parms.h"
#include "core/files.h"
#include "core/text.h"
#include "store/answer.h"
#include "store/request_state.h"
#include "wp/wp_files.h"

namespace kolpar {

// A request answered, or abandoned and why.
struct RequestAnswer {
  bool abandoned = false;
  Text why;  // for the sysop's warning: "its text yields no line"
};

// The failures that a request's own text causes while its answer is computed: 5 (a line, or the
// reply rendered from it, beyond 32767 bytes) and 62 (a text that yields no line). WP files are
// measured before they are read, so they cannot cause either.
bool made_by_its_text(int failure_code);

// A file's DOS name and its path, for the sysop: "MSG\BB110.MSG (/srv/bbs/MSG/BB110.MSG)".
Text text_words(FileSystem& fs, const Text& name);

// Fills `answer`. Abandoned when a callsign cannot be placed in a WP file group, when the text
// holds more invalid lines than their count, at the entry that would make the reply text pass
// 32767 bytes, when the text is not read (message_text_refusal; `why` names it and says why),
// and when the text makes the request unanswerable (made_by_its_text). Every other
// failure (a WP file too large, a missing directory, a refused opening) is thrown.
// `query_count` is the run's count of accepted callsigns.
RequestAnswer gather_answer(FileSystem& fs, const ParmsConfig& parms, RequestState& request,
                            Answer& answer, std::int16_t& query_count,
                            ShortWpFile short_files = ShortWpFile::deleted);

}  // namespace kolpar
