// config/: the parameter file and the last-processed number; it may call core/.
//
// The run's configuration, read from the host BBS's parameter file "PARMS.BB" in the current
// directory: eight of the host's keys and three ";" settings of this system.
#pragma once

#include <iosfwd>
#include <vector>

#include "core/files.h"
#include "core/text.h"

namespace kolpar {

// Every value is upper-cased (a to z only), at most 60 bytes, blanks removed at both ends.
// Directory values are plain prefixes: a file name is appended with no separator added.
struct ParmsConfig {
  Text bbwpag_dir;        // ;BBWPAG_DIR: state file, log and white-pages files
  Text fwd_wp_to_bbs;     // ;FWD_WP_TO_BBS, else SEND_WP_TO_BBS, without its suffix
  Text fwd_suffix = "?";  // split off the forward-to value; never empty
  Text wp_file_type = "S";
  Text bb_sign;
  Text bb_addr;
  Text bb_hier_addr;  // one leading "." removed
  Text bid_sign;
  Text msg_file;  // the message index file
  Text msg_dir;   // prefix of the message text files
  Text send_wp_to_bbs;
  friend bool operator==(const ParmsConfig&, const ParmsConfig&) = default;
};
void PrintTo(const ParmsConfig& config, std::ostream* out);

// Reads "PARMS.BB" and derives the forward-to values. Failures go to the caller's policy.
ParmsConfig read_parms(FileSystem& fs);

// One line of "PARMS.BB" that matches a key, as the reading takes it.
struct ParmsLine {
  int number = 0;        // line number in the file, from 1
  Text key;              // the key the line matches
  bool counted = false;  // one of the host's eight counted keys
  bool read = false;     // false when the reading had stopped before this line
  Text value;            // the value the reading stores (or would store) for it
  bool cut = false;      // the value lost more than blanks to the 60-character limit
};

// The reading of "PARMS.BB" line by line, for the check of a BBS directory.
struct ParmsReading {
  ParmsConfig config;            // what read_parms gives
  std::vector<ParmsLine> lines;  // every key line to the end of the file, the unread ones too
  int stop_line = 0;             // the line of the eighth counted key; 0 when none stopped it
};

// Reads "PARMS.BB" exactly as read_parms does, then on to the end of the file to report the
// key lines that a run never reads. A failure after the stop ends the report quietly, since a
// run never reads that far.
ParmsReading trace_parms(FileSystem& fs);

}  // namespace kolpar
