// wp/: query lines, callsign checks and the white-pages database files, turned into outcomes
// (store/answer.h); it may call store/, config/ and core/, never reply/ or log/.
//
// The white-pages database: one file per group digit and last character of a callsign,
// bbwpag_dir + digit + last character + ".WP", read whole and searched for "C~" + callsign.
#pragma once

#include <optional>

#include "config/parms.h"
#include "core/files.h"
#include "core/text.h"
#include "store/answer.h"

namespace kolpar {

// `refused`: the callsign's WP file could not be opened, or it names none; what becomes of the
// callsign is the run's policy.
enum class LookupOutcome { found, not_found, refused, abandon };

struct LookupResult {
  LookupOutcome outcome = LookupOutcome::not_found;
  WpEntry entry;                 // meaningful when found
  int failure = 0;               // when refused: the failure number that refused the opening
  FailedFile refused_file = {};  // when refused by a file: its name, path and the reason
};

// The group digit of a callsign's second-to-last character; none when the request must be
// abandoned.
std::optional<char> wp_group_digit(const Text& callsign, const ParmsConfig& parms);
// The WP file name; none for a callsign that abandons, and none for a callsign whose last
// character DOS does not take in a file name (a byte below 33, 127, or one of
// " * + , . / : ; < = > ? [ \ ] |), and none for a callsign that begins with "/" (its forward
// line would begin "/EX..."): such a callsign names no file, and its lookup is refused as an
// opening refused with 64.
std::optional<Text> wp_file_name(const Text& callsign, const ParmsConfig& parms);
// Takes a found entry line apart (from its "C~" to the end of its line, one blank appended);
// never fails: a tag that is missing, or whose value has no blank behind it, leaves its field
// empty.
WpEntry parse_wp_entry(const Text& entry_line);
// What a lookup does with a WP file under 4 bytes, which holds no entry: a run deletes it; a dry
// run, which changes nothing, leaves it where it is. Either way the callsign is not found.
enum class ShortWpFile { deleted, kept };
LookupResult lookup_callsign(FileSystem& fs, const ParmsConfig& parms, const Text& callsign,
                             ShortWpFile short_file = ShortWpFile::deleted);

}  // namespace kolpar
