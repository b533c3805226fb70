// kolpar-wp: what its commands work with: the files, how messages name them, and how a change
// of the database is refused, shown or written.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "config/parms.h"
#include "core/platform.h"
#include "core/text.h"
#include "kolpar_wp/wp_tool.h"

namespace kolpar {

// The start of every message of kolpar-wp.
inline constexpr const char* wp_prefix = "kolpar-wp: ";

struct Tool {
  Files& files;
  const FileNaming& naming;
  std::ostream& err;

  // A file as the messages name it: the DOS name with its Linux path beside it,
  // "WP\0L.WP (/srv/bbs/WP/0L.WP)".
  std::string named(const Text& name) const;
  // "cannot read WP\0L.WP (/srv/bbs/WP/0L.WP): Permission denied", without the prefix.
  std::string cannot(const char* doing, const Text& name, Access access, int failure) const;
  // A file that a replacement or removal failed on: its directory is what Linux may refuse.
  std::string cannot_write(const Text& name, int failure) const;
};

std::string plural(int n, const char* one, const char* many);

// Tells each of the files that a change would make too big for a run, with its new size, and
// under ;WP_FILE_TYPE=S that type L spreads the same entries over more files. True when any
// would be.
bool told_too_big(const Tool& tool, const ParmsConfig& parms, const std::vector<Text>& too_big,
                  const std::map<Text, Text>& contents);

// kolpar-wp writes no WP file in place: a WP directory it may not write refuses the change
// before anything is written, naming the directory. True when it does.
bool refused_directory(const Tool& tool, const std::map<Text, Text>& contents);

// Writes the files of a change; a failure is told, naming the file. True when all are written.
bool written(const Tool& tool, const std::map<Text, Text>& contents);

// What a dry run shows of a change: for each file, in byte order of the names, every line it
// would lose and then every line it would gain, without their line ends:
// "WP\0L.WP: - C~N0CALL N~Old" and "WP\0L.WP: + C~N0CALL Q~ O~ E~ N~Pat Z~ L~".
void show_changes(std::ostream& out, const std::map<Text, Text>& before,
                  const std::map<Text, Text>& after);

// How a dry run's message ends.
inline constexpr const char* nothing_written = "; nothing written";

}  // namespace kolpar
