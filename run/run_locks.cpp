// The run's locks. "PARMS.BB" is read here through the file layer, for reading only, exactly as
// the run reads it afterwards, so a lock falls on the very directory that the run then writes.
#include "run/run_locks.h"

#include <exception>
#include <optional>

#include "config/parms.h"
#include "core/files.h"
#include "platform/posix_files.h"
#include "platform/run_lock.h"

namespace kolpar {

namespace {

// "PARMS.BB" as a run reads it; none when it cannot be read or a run would not take it (another
// user's, writable by others, a line ending in LF alone): such a file names no directory to lock.
// The run that follows reads it again and reports what is wrong with it.
std::optional<ParmsConfig> quiet_parms(const DriveRoots& drives) {
  try {
    PosixFiles files(drives);
    FileSystem fs(files);
    return read_parms(fs);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Text prefix_directory(const Text& prefix) {
  const std::size_t separator = prefix.find_last_of("\\/");
  if (separator != Text::npos) return prefix.substr(0, separator + 1);
  const bool drive =
      prefix.size() >= 2 && prefix[1] == ':' &&
      ((prefix[0] >= 'A' && prefix[0] <= 'Z') || (prefix[0] >= 'a' && prefix[0] <= 'z'));
  return drive ? prefix.substr(0, 2) : Text();
}

bool take_run_locks(const DriveRoots& drives) {
  if (!take_directory_lock("", drives)) return false;
  const std::optional<ParmsConfig> parms = quiet_parms(drives);
  if (!parms) return true;
  return take_directory_lock(prefix_directory(parms->bbwpag_dir), drives) &&
         take_directory_lock(prefix_directory(parms->msg_dir), drives);
}

bool take_wp_lock(const DriveRoots& drives) {
  const std::optional<ParmsConfig> parms = quiet_parms(drives);
  return !parms || take_directory_lock(prefix_directory(parms->bbwpag_dir), drives);
}

}  // namespace kolpar
