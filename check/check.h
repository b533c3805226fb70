// check/: kolpar --check, a second reading of a BBS directory that changes nothing; it may call
// run/ (the journal's reading) and every folder below.
//
// The check of a BBS directory: the slips in "PARMS.BB" and in the files it names that would
// make a run do harm that cannot be undone, found before the first run.
#pragma once

#include <ostream>

#include "platform/posix_files.h"

namespace kolpar {

// Examines the BBS directory that is the current directory, with the reading of "PARMS.BB" and
// the name mapping of a run. Opens files for reading only; creates, changes and deletes nothing
// and takes no lock. Writes "Checking as user <name> (uid <N>)" for the effective user, then
// one finding a line to `out`,
//   PARMS.BB:<line> (<path>): <what is wrong>: <what a run would do because of it>
// (or "<file> (<path>): ..." for another file, <path> the Linux path the file layer takes for
// it), then "<N> findings". Gives 0 when it found nothing, 1 when it found something, 2 when
// "PARMS.BB" cannot be read.
int check_bbs(PosixFiles& files, std::ostream& out);

}  // namespace kolpar
