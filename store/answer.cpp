// What a request's callsigns gave, the size of their reply entries, and their print-out for the
// reports of failed comparisons.
#include "store/answer.h"

#include "core/record_print.h"

namespace kolpar {

std::size_t reply_entry_size(const CallsignOutcome& outcome, const Text& forward_to) {
  constexpr std::size_t line_end = 2;
  switch (outcome.kind) {
    case OutcomeKind::found: {
      std::size_t size = line_end;  // the empty line that ends the entry
      for (const std::string_view label : found_labels) size += label.size() + line_end;
      for (const Text* value : found_values(outcome.entry)) size += value->size();
      return size;
    }
    case OutcomeKind::not_found:
      return not_found_label.size() + outcome.callsign.size() + sent_to_text.size() +
             forward_to.size() + for_processing_text.size() + 2 * line_end;
    case OutcomeKind::rejected:
      return outcome.callsign.size() + rejected_text.size() + line_end;
    case OutcomeKind::refused:
      break;
  }
  return 0;
}

void PrintTo(const WpEntry& entry, std::ostream* out) {
  RecordPrinter(*out)
      .text("callsign", entry.callsign)
      .text("home_bbs", entry.home_bbs)
      .text("last_on", entry.last_on)
      .text("expires_on", entry.expires_on)
      .text("name", entry.name)
      .text("zipcode", entry.zipcode)
      .text("location", entry.location);
}

}  // namespace kolpar
