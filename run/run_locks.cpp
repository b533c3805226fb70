// The run's locks. "PARMS.BB" is read here through the file layer, for reading only, exactly as
// the run reads it afterwards, so a lock falls on the very directory that the run then writes.
#include "run/run_locks.h"

#include <exception>
#include <optional>
#include <utility>

#include "config/parms.h"
#include "core/files.h"
#include "platform/posix_files.h"

namespace kolpar {

namespace {

// "PARMS.BB" as a run reads it; none when it cannot be read or a run would not take it (another
// user's, writable by others, a line ending in LF alone): such a file names no directory to lock.
// The run that follows reads it again and reports what is wrong with it.
std::optional<ParmsConfig> quiet_parms(PosixFiles& files) {
  try {
    FileSystem fs(files);
    return read_parms(fs);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The lock of one directory; its refusal when another process holds it or its lock file cannot
// be opened. A directory that PARMS.BB names is opened as the run opens it (its parts' links
// followed only when root's or the run's user's), so that no link of anybody else's makes the
// lock file be made, or a lock be taken, in a directory outside the tree.
std::optional<LockRefusal> lock_refused(PosixFiles& files, const Text& directory,
                                        const DriveRoots& drives) {
  DirectoryLock lock;
  if (directory.empty()) {
    lock = take_directory_lock(directory, drives);
  } else {
    files.hold_directory(directory);
    const std::optional<PosixFiles::HeldOpening> held = files.held_opening(directory);
    if (!held) return std::nullopt;  // not there, or behind a link not followed: nothing to lock
    lock = take_directory_lock_at(held->fd, held->path);
    // The run goes on in the directory it locked, whatever is put under its name meanwhile.
    if (lock.state == DirectoryLock::State::taken) files.keep_held(directory);
  }
  if (lock.state != DirectoryLock::State::held && lock.state != DirectoryLock::State::cannot_open) {
    return std::nullopt;
  }
  return LockRefusal{directory, std::move(lock)};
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

std::optional<LockRefusal> take_run_locks(const DriveRoots& drives) {
  PosixFiles files(drives);
  return take_run_locks(files, drives);
}

std::optional<LockRefusal> take_run_locks(PosixFiles& files, const DriveRoots& drives) {
  if (auto refused = lock_refused(files, "", drives)) return refused;
  const std::optional<ParmsConfig> parms = quiet_parms(files);
  if (!parms) return std::nullopt;
  if (auto refused = lock_refused(files, prefix_directory(parms->bbwpag_dir), drives)) {
    return refused;
  }
  return lock_refused(files, prefix_directory(parms->msg_dir), drives);
}

std::optional<LockRefusal> take_wp_lock(const DriveRoots& drives) {
  PosixFiles files(drives);
  const std::optional<ParmsConfig> parms = quiet_parms(files);
  if (!parms) return std::nullopt;
  return lock_refused(files, prefix_directory(parms->bbwpag_dir), drives);
}

std::string lock_refusal_line(std::string_view program, const LockRefusal& refusal) {
  const std::string start = std::string(program) + ": ";
  const std::string& path = refusal.lock.directory_path;
  if (refusal.lock.state == DirectoryLock::State::held) {
    const std::string name =
        refusal.directory.empty() ? "this directory" : printable_text(refusal.directory);
    return start + name + " (" + printable_text(path) + ") is in use by Kolpar or kolpar-wp; " +
           "try again later\n";
  }
  const std::string file_path = path == "/" ? path + lock_file_name : path + "/" + lock_file_name;
  return start + printable_text(refusal.directory + lock_file_name) + " (" +
         printable_text(file_path) + "): " + refusal.lock.reason + ": the lock cannot be taken\n";
}

int lock_refusal_status(const LockRefusal& refusal) {
  return refusal.lock.state == DirectoryLock::State::held ? 75 : 1;
}

}  // namespace kolpar
