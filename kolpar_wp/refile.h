// kolpar-wp refile: after the sysop changes ;WP_FILE_TYPE, every entry moves into the file that
// a run then looks in for its callsign.
#pragma once

#include <map>
#include <ostream>
#include <vector>

#include "config/parms.h"
#include "core/platform.h"
#include "kolpar_wp/tool.h"

namespace kolpar {

// One file written whole, in the order the writes are made.
struct RefileStep {
  Text file;
  Text content;
};

// An entry that stays where it is: its callsign names no file a run looks in.
struct LeftEntry {
  Text file;
  Text callsign;
  Text reason;
};

// An entry a run never answers, in a file other than the one a run reads for its callsign, left
// where it is beside the entry a run answers.
struct StrayEntry {
  Text file;
  std::size_t line = 0;  // its line in the file, counted from 0
  Text callsign;
  Text answered_file;  // where the answered entry stands, or stood before it moved
  Text moved_into;     // where it moves to; empty when it stays
};

// What a refile does, worked out before anything is written. A file is written only once the
// files its leaving entries go to hold them, so that a stop between two writes leaves every
// entry where it was, where it goes, or in both.
struct RefilePlan {
  std::vector<RefileStep> steps;
  std::map<Text, Text> before;  // every file the steps write, as it was read ("" when new)
  std::map<Text, Text> after;   // and as its last step leaves it
  int moved = 0;                // entries moved
  int copies = 0;               // lines taken out that are the very line of an answered entry
  int from_files = 0;           // files that entries leave
  int into_files = 0;           // files that entries go to
  std::vector<LeftEntry> left;
  std::vector<StrayEntry> strays;
  std::vector<Text> too_big;           // each file a step would make too big for a run
  std::map<Text, Text> too_big_steps;  // the first such content of each
};
// An entry moves only where the file a run reads for its callsign holds none of it, and then the
// first in byte order of the file names (and of lines in one file) moves; every other entry of
// the callsign outside that file stays and is named as a stray.
RefilePlan plan_refile(Files& files, const ParmsConfig& parms);

// Moves the entries, all or nothing (nothing when a file would reach the limit); with
// `dry_run` shows on `out` what would change and writes nothing. Gives the exit status.
int refile_entries(const Tool& tool, const ParmsConfig& parms, bool dry_run, std::ostream& out);

}  // namespace kolpar
