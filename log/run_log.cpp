// The run log: a message file for the host BBS, a send-private header from this BBS's sign to
// itself, then one entry per answered request, over any number of runs. A log holding only its
// header is deleted at the end of a run.
#include "log/run_log.h"

#include "core/failure.h"

namespace kolpar {

namespace {

// A log under this size holds its header alone.
constexpr std::int32_t smallest_kept_log = 80;
constexpr int log_line_width = 79;

}  // namespace

Text log_file_name(const ParmsConfig& parms) {
  return join_text(parms.bbwpag_dir, "KOLPAR.LOG");
}

void write_log_header(FileSystem& fs, const ParmsConfig& parms, const ClockReading& now) {
  Text header = "SP ";
  append_text(header, parms.bb_sign);
  append_text(header, " < ");
  append_text(header, parms.bb_sign);
  append_text(header, "\r\nKOLPAR log >" + date_text(now) + " " + time_text(now) + "\r\n\r\n");
  fs.replace_file(log_file_name(parms), header);
}

Text log_entry_text(const LogEntryValues& values, const ClockReading& now) {
  // The log is a message the host imports line by line: values that come from the request are
  // made safe so that none can start a line of its own.
  Text line = "Msg.#";
  append_text(line, values.number_text);
  append_text(line, " " + date_text(now) + " " + time_text(now) + " < ");
  append_text(line, host_line_safe(values.to_call));
  append_text(line, " ");
  append_text(line, host_line_safe(values.to_hier));
  append_text(line, "@");
  append_text(line, host_line_safe(values.sender_bbs));
  append_text(line, " ");
  append_text(line, host_line_safe(values.subject));
  append_text(line, " ** ");
  append_text(line, values.status_text);
  append_text(line, " **");

  Text entry = "\r\n" + left_text(line, log_line_width) + "\r\n";
  if (!values.found_list.empty()) {
    entry += join_text("Found     -", host_line_safe(values.found_list)) + "\r\n";
  }
  if (!values.forward_list.empty()) {
    entry += join_text("Forwarded -", host_line_safe(values.forward_list)) + "\r\n";
  }
  entry += "\r\n";
  return entry;
}

void finish_log(FileSystem& fs, const ParmsConfig& parms) {
  const Text name = log_file_name(parms);
  const FileHandle f = fs.open_file(name, FileMode::append);
  if (fs.file_size(f) < smallest_kept_log) {
    fs.close_file(f);
    try {
      fs.delete_file(name);
    } catch (const Failure& refused) {
      // A directory the run may not write keeps its files: the log is emptied instead, and a
      // log of 0 bytes is one that the next run gives its header.
      if (refused.code() != failure::path_file_access_error) throw;
      fs.close_file(fs.open_file(name, FileMode::write));
    }
  }
  fs.close_all_files();
}

}  // namespace kolpar
