// DOS names as the system builds them ("C:\BB\MSG\BB12.MSG", "PARMS.BB") mapped to Linux paths.
// The mapping is pure: the drive roots are given to it, and it touches no file. Matching the
// parts of a path against the directories on disk is the file layer's work (posix_files).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kolpar {

// Drive letter (upper case) to the Linux directory that is the drive's root.
using DriveRoots = std::map<char, std::string>;

// The Linux path of a DOS name: every "\" becomes "/", and a leading letter + ":" is replaced by
// the drive's root ("C:\BB" and "C:BB" both name BB at the root of drive C). A drive without a
// root fails with 76. A NUL byte anywhere fails with 64, and so does "*" or "?", except in the
// last part when `pattern` is set (the wildcard deletion).
std::string linux_path(const Text& name, const DriveRoots& drives, bool pattern = false);

// The drive roots given by KOLPAR_DRIVE_A .. KOLPAR_DRIVE_Z. An empty value gives no drive: the
// root of the Linux file system is never a drive by accident.
DriveRoots drive_roots_from_environment();

// True when a and b differ at most in the case of the letters A to Z.
bool same_folded(std::string_view a, std::string_view b);

// DOS-style matching of one name against a pattern of the last part: "?" takes one byte, "*" any
// run of bytes, letters A to Z match either case unless `fold_letters` is off. A pattern ending
// in ".*" also takes a name without an extension ("*.*" is every file), as DOS has it.
bool pattern_matches(std::string_view pattern, std::string_view name, bool fold_letters = true);

// True when the text holds "*" or "?".
bool has_wildcard(std::string_view text);

}  // namespace kolpar
