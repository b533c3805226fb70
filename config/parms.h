// The run's configuration, read from the host BBS's parameter file "PARMS.BB" in the current
// directory: eight of the host's keys and three ";" settings of this system.
#pragma once

#include <iosfwd>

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

}  // namespace kolpar
