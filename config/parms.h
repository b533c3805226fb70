// config/: the parameter file and the last-processed number; it may call core/.
//
// The run's configuration, read from the host BBS's parameter file "PARMS.BB" in the current
// directory: eight of the host's keys and three ";" settings of this system.
#pragma once

#include <cstdint>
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

// What the judging of "PARMS.BB" makes of it before any line of it is read. The file says where
// a run writes, so it is taken only from whom the run would trust with that: root, and outside
// root the run's user and the owner of the directory it lies in (the host's user, in a tree
// that Kolpar's user shares through the group).
struct ParmsTrust {
  bool taken = true;
  Text reason;   // refused: why, in the words of the sysop's line after the file's path
  Text mend;     // refused: what mends it, for the check of a BBS directory
  int line = 0;  // refused for a line ending in LF alone: that line
  Text note;     // taken, though its group may write it: for the check, not counted
};

// Whose the file and its directory are, by number and by name (the number where the user
// database has none), and the file's name on disk, for the mending commands.
struct ParmsAccounts {
  std::uint32_t run_user = 0;
  std::uint32_t directory_owner = 0;
  Text owner_name;            // of the file
  Text group_name;            // of the file
  Text directory_owner_name;  // of the directory
  Text file_name = "PARMS.BB";
};

// Taken only when a regular file of one link and, under root, root's and writable by nobody
// else; under any other user, owned by root, the run's user or the directory's owner, and not
// writable by others (group-writable is taken, with a note).
ParmsTrust judge_parms_trust(const FileFacts& file, const ParmsAccounts& accounts);

// The refusal of a file whose line `line` ends in LF alone: a run would join it to the next.
ParmsTrust refuse_line_feed(int line, const Text& file_name);

// The first line (from 1; a line ends at a CR, with the LF right after it) that holds an LF no
// CR went before, before the first byte 26 of the open file; 0 when none does. Reads through
// the handle from the file's start, in parts.
int lone_line_feed_line(FileSystem& fs, FileHandle f);

// Reads "PARMS.BB" and derives the forward-to values. Failures go to the caller's policy; a
// file that judge_parms_trust or the line ends refuse fails as one that is not there (53), its
// reason the refusal's.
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
  ParmsTrust trust;              // refused: nothing was read, `config` and `lines` are empty
};

// Reads "PARMS.BB" exactly as read_parms does, then on to the end of the file to report the
// key lines that a run never reads. A failure after the stop ends the report quietly, since a
// run never reads that far. A file refused for its trust or its line ends is no failure here:
// `trust` tells it.
ParmsReading trace_parms(FileSystem& fs);

}  // namespace kolpar
