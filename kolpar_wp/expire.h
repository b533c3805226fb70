// kolpar-wp expire: entries whose expiry date (E~) has passed leave the database; list and
// export --expired show the same entries first.
#pragma once

#include <ostream>
#include <vector>

#include "config/parms.h"
#include "kolpar_wp/tool.h"
#include "store/answer.h"
#include "wp/wp_edit.h"

namespace kolpar {

// What an entry's E~, as a run reads it, says against a day.
enum class Expiry {
  kept,        // no E~, or a date on or after the day
  expired,     // a date before the day
  unreadable,  // a value in none of the date forms
};
Expiry expiry_of(const WpEntry& entry, const CalendarDate& day);

// The entries that expire would remove before the day, as list_entries gives them; each entry
// whose E~ is in none of the date forms is told on the tool's error stream, one a line.
std::vector<WpListed> expired_entries(const Tool& tool, const ParmsConfig& parms,
                                      const CalendarDate& day);

// Removes every entry whose E~ is a date before the day, each file replaced whole; an entry
// with an E~ in none of the forms is kept and told. With `dry_run` shows on `out` what would go
// and writes nothing. Gives the exit status.
int expire_entries(const Tool& tool, const ParmsConfig& parms, const CalendarDate& day,
                   bool dry_run, std::ostream& out);

}  // namespace kolpar
