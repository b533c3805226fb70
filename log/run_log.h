// The run log bbwpag_dir + "KOLPAR.LOG": a message file for the host BBS with a send-private
// header, one entry per answered request, deleted at the end of a run when under 80 bytes.
#pragma once

#include "config/parms.h"
#include "core/files.h"
#include "reply/reply_record.h"
#include "store/request_state.h"

namespace kolpar {

Text log_file_name(const ParmsConfig& parms);
// Writes the header when the log is missing (53 or 76 on opening it for reading); a log that
// exists but cannot be read is left alone. A failure while writing the header is thrown.
void ensure_log(FileSystem& fs, const ParmsConfig& parms, const ClockReading& now);
void append_log_entry(FileSystem& fs, const ParmsConfig& parms, const RequestState& request,
                      const ReplyLogValues& values, const ClockReading& now);
void finish_log(FileSystem& fs, const ParmsConfig& parms);

}  // namespace kolpar
