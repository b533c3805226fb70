// One run at a time over the directories a run writes: an exclusive lock on each, held until the
// process ends. A lock is an OFD write lock on the file KOLPAR.LCK in the directory, a file that
// only those who may write the directory can open, so nobody else can hold it (even a read lock
// would stop a run). It binds only other runs of this program and kolpar-wp; the host BBS and
// every other program use the files as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/text.h"
#include "platform/dos_names.h"

namespace kolpar {

// The name of the lock file in every directory that is locked. It is never removed.
inline constexpr const char* lock_file_name = "KOLPAR.LCK";

// What became of the lock of one directory.
struct DirectoryLock {
  enum class State {
    taken,        // held by this process from now on (or already)
    unguarded,    // no lock to take: the directory is not there, cannot be opened, cannot be
                  // written and holds no lock file, or lies on a file system without locks
    held,         // another process holds it
    cannot_open,  // the lock file is there but cannot be opened or is no regular file
  } state = State::unguarded;
  // The directory's absolute path, as it was opened (its parts in the case found on disk);
  // empty when it is not there.
  std::string directory_path;
  // cannot_open: why, in words ("Permission denied", "a symbolic link", "a FIFO").
  std::string reason;
};

// Takes the lock on the directory that the DOS name `directory` stands for ("C:\BB\WP\"; the
// empty name is the current directory) without waiting, and keeps it until the process ends. The
// name is mapped as the file layer maps every name: through the drive roots, each part without
// regard to letter case. A directory whose lock the process holds already (the same device and
// inode) is not locked again: `taken`. The lock file is created when missing (0600, or 0660 with
// the directory's group where the directory is group-writable; under root in a directory owned
// by another user, with that owner), and after locking the name must still name the locked file,
// else the lock is taken again.
DirectoryLock take_directory_lock(const Text& directory, const DriveRoots& drives);
// The same for a directory opened already (a descriptor of it, O_PATH will do, which stays the
// caller's), whose absolute path `path` is for messages: the directory locked is the very one
// the caller opened, by whatever rule it opened it.
DirectoryLock take_directory_lock_at(int directory, const std::string& path);

// The descriptor of a directory whose lock this process holds, by its device and inode; open
// for the process's life, above the standard streams, closed on exec. None for any other.
std::optional<int> held_directory(std::uint64_t device, std::uint64_t inode);

}  // namespace kolpar
