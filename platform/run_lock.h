// One run at a time in a BBS directory: an exclusive advisory lock on the current directory,
// held until the process ends. It binds only other runs of this program; the host BBS and every
// other program use the files as before.
#pragma once

namespace kolpar {

// Takes the lock without waiting and keeps it until the process ends. False when another process
// holds it. A directory that cannot be locked at all (no right to open it, a file system without
// locks) is no other run: the run goes on unguarded and true is given.
bool take_run_lock();

}  // namespace kolpar
