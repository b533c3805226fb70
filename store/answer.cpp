// What a request's callsigns gave, written out for the reports of failed comparisons.
#include "store/answer.h"

#include "core/record_print.h"

namespace kolpar {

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
