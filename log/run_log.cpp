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

void ensure_log(FileSystem& fs, const ParmsConfig& parms, const ClockReading& now) {
  const Text name = log_file_name(parms);
  try {
    // A log of 0 bytes is a header write that never finished: it counts as missing.
    const FileHandle f = fs.open_file(name, FileMode::read);
    const std::int32_t size = fs.file_size(f);
    fs.close_file(f);
    if (size > 0) return;
  } catch (const Failure& error) {
    // Only a log that is not there gets a new header. One that is there but cannot be read
    // (no permission, held by another process) is left as it is: emptying it would lose the
    // entries of earlier runs.
    if (error.code() != failure::file_not_found && error.code() != failure::path_not_found) {
      // A refusal that says nothing of whether the log is there (a full table of handles, a
      // device error) would leave a missing log to be created by the first entry, without its
      // header: only a log that is there is left alone. When even that cannot be told, the log
      // cannot be made sure of, and the caller hears of it.
      if (fs.file_exists(name)) return;
    }
  }
  // A failure from here on is the caller's: the run cannot go on without its log. The header
  // is written whole or not at all.
  Text header = "SP ";
  append_text(header, parms.bb_sign);
  append_text(header, " < ");
  append_text(header, parms.bb_sign);
  append_text(header, "\r\nKOLPAR log >" + date_text(now) + " " + time_text(now) + "\r\n\r\n");
  fs.replace_file(name, header);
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
    fs.delete_file(name);
  }
  fs.close_all_files();
}

}  // namespace kolpar
