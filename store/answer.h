// What a request's callsigns gave: one outcome per callsign, in the order of its lines. The
// lookup fills it; the reply text, the forward message and the log entry are each rendered from
// it, and nothing flows back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "core/failure.h"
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
  friend bool operator==(const WpEntry&, const WpEntry&) = default;
};
void PrintTo(const WpEntry& entry, std::ostream* out);

enum class OutcomeKind {
  found,      // with its entry
  not_found,  // passed on to the forward-to BBS
  rejected,   // a callsign without a digit (the update form only)
  refused,    // its WP file could not be opened: the run's policy passes it over before the
              // answer is rendered, so it leaves nothing in the reply, the forward or the log
};

struct CallsignOutcome {
  OutcomeKind kind = OutcomeKind::not_found;
  Text callsign;
  WpEntry entry;                 // for found
  int failure = 0;               // for refused: the failure number that refused the opening
  FailedFile refused_file = {};  // for refused: the WP file and why, where a file refused it
};

struct Answer {
  bool no_text = false;  // a query whose text is 3 bytes or less: no query reached the server
  std::vector<CallsignOutcome> outcomes;
  std::int16_t invalid_lines = 0;  // query lines whose first word holds no digit
  Text abandoned_at;               // the callsign at which the request was abandoned, where one was
  Text text_refusal;  // why its text is not read, where that abandoned it ("is a FIFO")
};

// The texts of a callsign's entry in the reply: reply/ renders them, reply_entry_size measures
// them, so the request can be abandoned at the entry that would make the reply too long.
// Every label is 13 characters, so the values of a found entry all begin in column 14.
inline constexpr std::array<std::string_view, 7> found_labels = {
    "Callsign   - ", "Home BBS   - ", "Last on    - ", "Expires on - ",
    "Name       - ", "Zipcode    - ", "Location   - ",
};
inline constexpr std::string_view not_found_label = "Callsign   - ";
inline constexpr std::string_view sent_to_text = " sent to ";
inline constexpr std::string_view for_processing_text = " for processing";
inline constexpr std::string_view rejected_text = "  Was rejected as a bad callsign ";

// The values of a found entry, in the order of found_labels.
inline std::array<const Text*, 7> found_values(const WpEntry& entry) {
  return {&entry.callsign, &entry.home_bbs, &entry.last_on, &entry.expires_on,
          &entry.name,     &entry.zipcode,  &entry.location};
}

// The bytes that the reply entry of `outcome` takes; `forward_to` is the forward-to BBS of the
// not-found line. A refused callsign takes none.
std::size_t reply_entry_size(const CallsignOutcome& outcome, const Text& forward_to);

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
