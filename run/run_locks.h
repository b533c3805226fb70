// The locks taken before anything is shown or touched: one for every directory a run writes, so
// that two BBS directories sharing one WP directory never run at once, and kolpar-wp never
// changes the database under a run.
#pragma once

#include "core/text.h"
#include "platform/dos_names.h"

namespace kolpar {

// The directory that the files of a directory prefix lie in: "C:\BB\WP\" itself, "C:\BB\WP" gives
// "C:\BB\", "C:WP" gives "C:", and "WP" or "" the current directory "".
Text prefix_directory(const Text& prefix);

// A run's locks, in the order current directory, WP directory, message directory; the last two
// as "PARMS.BB" names them, read once on its own and silently (a "PARMS.BB" that cannot be read
// takes no further lock). False as soon as another process holds one of them.
bool take_run_locks(const DriveRoots& drives);

// The lock of the WP directory that "PARMS.BB" names, for a change of the white-pages database;
// none when "PARMS.BB" cannot be read. False when another process holds it.
bool take_wp_lock(const DriveRoots& drives);

}  // namespace kolpar
