// The locks taken before anything is shown or touched: one for every directory a run writes, so
// that two BBS directories sharing one WP directory never run at once, and kolpar-wp never
// changes the database under a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/dos_names.h"
#include "platform/run_lock.h"

namespace kolpar {
class PosixFiles;
}

namespace kolpar {

// The directory that the files of a directory prefix lie in: "C:\BB\WP\" itself, "C:\BB\WP" gives
// "C:\BB\", "C:WP" gives "C:", and "WP" or "" the current directory "".
Text prefix_directory(const Text& prefix);

// Why a program may not start: a lock that another process holds, or a lock file that cannot
// be opened.
struct LockRefusal {
  Text directory;      // the directory's DOS name as the locks name it ("WP\"); "" the current
  DirectoryLock lock;  // its state is held or cannot_open
};

// A run's locks, in the order current directory, WP directory, message directory; the last two
// as "PARMS.BB" names them, read once on its own and silently (a "PARMS.BB" that cannot be read
// takes no further lock). The refusal of the first that is not taken, if any; the locks taken
// before it stay.
std::optional<LockRefusal> take_run_locks(const DriveRoots& drives);
// The same through the run's own door: the WP and message directories are opened (held) by it
// and locked on those openings, which it keeps, so that the run then works in the very
// directories it locked.
std::optional<LockRefusal> take_run_locks(PosixFiles& files, const DriveRoots& drives);

// The lock of the WP directory that "PARMS.BB" names, for a change of the white-pages database;
// none when "PARMS.BB" cannot be read. Its refusal, if any.
std::optional<LockRefusal> take_wp_lock(const DriveRoots& drives);

// The line for standard error, `program` ("Kolpar", "kolpar-wp") at its start, with its LF:
// "Kolpar: this directory (/srv/bbs) is in use by Kolpar or kolpar-wp; try again later" or
// "Kolpar: WP\KOLPAR.LCK (/srv/bbs/WP/KOLPAR.LCK): Permission denied: the lock cannot be taken".
std::string lock_refusal_line(std::string_view program, const LockRefusal& refusal);

// The exit status of a refusal: 75 for a lock held (it passes when the other run ends), 1 for a
// lock file that cannot be opened (it will not pass by itself).
int lock_refusal_status(const LockRefusal& refusal);

}  // namespace kolpar
