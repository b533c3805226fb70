// One run at a time over the directories a run writes: an exclusive advisory lock on each, held
// until the process ends. It binds only other runs of this program; the host BBS and every other
// program use the files as before.
#pragma once

#include "core/text.h"
#include "platform/dos_names.h"

namespace kolpar {

// Takes the lock on the directory that the DOS name `directory` stands for ("C:\BB\WP\"; the
// empty name is the current directory) without waiting, and keeps it until the process ends. The
// name is mapped as the file layer maps every name: through the drive roots, each part without
// regard to letter case. A directory whose lock the process holds already (the same device and
// inode) is not locked again. False when another process holds the lock. A directory that is not
// there, cannot be opened or cannot be locked at all (no right to open it, a file system without
// locks) is no other run: the run goes on unguarded there and true is given.
bool take_directory_lock(const Text& directory, const DriveRoots& drives);

// The lock on the current directory.
bool take_run_lock();

}  // namespace kolpar
