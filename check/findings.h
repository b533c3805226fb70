// The findings of kolpar --check and what every subject of the check shares: the record a check
// gathers its findings in, the names a finding gives, and the subjects' checks that check_bbs
// runs in the order a run meets what they look at. Every file is looked at through
// PosixFiles::probe or opened for reading only, so the check leaves every byte and every
// modification time as it found them. What may be written is what the effective user may write
// (faccessat), as a run started by that user meets it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "config/parms.h"
#include "core/files.h"
#include "core/platform.h"
#include "core/text.h"
#include "platform/posix_files.h"

namespace kolpar::checking {

struct Check {
  explicit Check(PosixFiles& files_) : files(files_), fs(files_) {}

  PosixFiles& files;
  FileSystem fs;
  ParmsReading parms;
  // Findings about "PARMS.BB" by line (0: the file as a whole), then those about other files.
  std::vector<std::pair<int, Text>> parms_findings;
  std::vector<Text> file_findings;

  // The name as a finding gives it: the DOS name, its line when there is one, and the Linux path
  // that a run's file layer takes for it.
  Text located(const Text& name, int line);
  // A DOS name that a finding quotes, with the Linux path a run takes for it beside it.
  Text dos_name(const Text& name);

  void parms_finding(int line, const Text& wrong, const Text& consequence);
  // A finding about another file, or about one line of it.
  void file_finding(const Text& name, const Text& wrong, const Text& consequence, int line = 0);

  // The last line that a run reads for the key; none when it reads none.
  const ParmsLine* read_line_of(const Text& key) const;
  int line_of(const Text& key) const;

  // Probes a name; a failure of the mapping (a drive without its root) gives its number.
  std::optional<NameProbe> probe(const Text& name, int& failure_code);
};

Text quoted(const Text& value);
bool has_drive(const Text& name);
// What a name on a drive whose root is not set is told.
Text unset_drive(const Text& name);
// A directory value as a finding names it: "." for the current directory.
Text directory_name(const Text& directory);
// What stands under a name, in words.
Text kind_words(FileFacts::Kind kind);

// A file read once through the door, up to `limit` bytes; `size` gets its whole size.
Text read_whole(PosixFiles& files, const Text& name, std::int64_t& size, std::int64_t limit);
// The directories a run locks or writes in, each once: "" for the current one.
std::vector<Text> distinct_directories(Check& check, const std::vector<Text>& directories);

// The findings: those about "PARMS.BB" by line, the ones about the file as a whole last, then
// those about other files, and their count. Gives the exit status.
int write_findings(Check& check, std::ostream& out);

// The parameter file (parms_check.cpp). take_parms reads it as a run does; where the check ends
// there (the file cannot be read, or a run refuses it) it writes the one finding and its count
// and gives the exit status.
std::optional<int> take_parms(Check& check, std::ostream& out);
// Whether files can be found in the WP and in the message directory.
struct UsableDirectories {
  bool wp = false;
  bool msg = false;
};
// The values of a parameter file that a run takes, and the directories they name.
UsableDirectories check_parms_values(Check& check);

// The index, the state file and the requests a run would answer (requests_check.cpp).
void check_index(Check& check);
void check_requests(Check& check);
void check_state_file(Check& check);

// The WP files (wp_check.cpp).
void check_wp_files(Check& check);

// The rights and the trust of the tree (tree_check.cpp).
void check_bbs_directory(Check& check);
void check_lock_files(Check& check, const std::vector<Text>& directories);
void check_shared_directories(Check& check, const std::vector<Text>& directories);
void check_writable_files(Check& check, bool wp_directory, bool msg_directory);

// The journal and the names in the way of a run's own files (journal_check.cpp).
void check_journal(Check& check);
void check_temporaries(Check& check, const std::vector<Text>& directories);

}  // namespace kolpar::checking
