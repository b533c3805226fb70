// What a request's callsigns gave: one outcome per callsign, in the order of its lines. The
// lookup fills it; the reply text, the forward message and the log entry are each rendered from
// it, and nothing flows back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text.h"

namespace kolpar {

// The seven fields of one white-pages entry, each empty when its tag is missing.
struct WpEntry {
  Text callsign;
  Text home_bbs;
  Text last_on;
  Text expires_on;
  Text name;
  Text zipcode;
  Text location;
};

enum class OutcomeKind {
  found,      // with its entry
  not_found,  // passed on to the forward-to BBS
  rejected,   // a callsign without a digit (the update form only)
};

// A callsign that was skipped (its WP file failed to open) leaves no outcome.
struct CallsignOutcome {
  OutcomeKind kind = OutcomeKind::not_found;
  Text callsign;
  WpEntry entry;  // for found
};

struct Answer {
  bool no_text = false;  // a query whose text is 3 bytes or less: no query reached the server
  std::vector<CallsignOutcome> outcomes;
  std::int16_t invalid_lines = 0;  // query lines whose first word holds no digit
};

// "OK", or "None found" for a request that no query reached.
inline Text status_text(const Answer& answer) {
  return answer.no_text ? "None found" : "OK";
}

// " :" + callsign for every callsign of the given kind, in order: the lists the log quotes.
inline Text callsign_list(const Answer& answer, OutcomeKind kind) {
  Text list;
  for (const CallsignOutcome& outcome : answer.outcomes) {
    if (outcome.kind == kind) append_text(list, " :" + outcome.callsign);
  }
  return list;
}
inline Text found_list(const Answer& answer) {
  return callsign_list(answer, OutcomeKind::found);
}
inline Text forward_list(const Answer& answer) {
  return callsign_list(answer, OutcomeKind::not_found);
}

}  // namespace kolpar
