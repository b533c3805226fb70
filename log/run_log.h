// log/: the run log, rendered from the outcomes; it may call store/, config/ and core/, never
// wp/ or reply/.
//
// The run log bbwpag_dir + "KOLPAR.LOG": a message file for the host BBS with a send-private
// header, one entry per answered request, deleted at the end of a run when under 80 bytes.
#pragma once

#include "config/parms.h"
#include "core/files.h"
#include "store/answer.h"

namespace kolpar {

// What one entry quotes: the request's number, the reply's addressing as the first pass of the
// reply record leaves it, the request's subject, its status, and the two lists of callsigns.
struct LogEntryValues {
  Text number_text;
  Text to_call;     // the reply's TO: the request's sender
  Text to_hier;     // the reply's TO hierarchy
  Text sender_bbs;  // the request's from_bbs as stored
  Text subject;     // the request's subject
  Text status_text;
  Text found_list;    // " :" + callsign per callsign found
  Text forward_list;  // " :" + callsign per callsign not found
};

Text log_file_name(const ParmsConfig& parms);
// Makes the log its header alone, written whole or not at all; a failure is thrown. Whether a
// log gets its header is the run's policy.
void write_log_header(FileSystem& fs, const ParmsConfig& parms, const ClockReading& now);
// The bytes of one entry, as appended to the log.
Text log_entry_text(const LogEntryValues& values, const ClockReading& now);
// Deletes a log that holds its header alone; in a directory the run may not write, empties it.
void finish_log(FileSystem& fs, const ParmsConfig& parms);

}  // namespace kolpar
