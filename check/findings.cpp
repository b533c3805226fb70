// The record of a check's findings, the names they give and their output.
#include "check/findings.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/failure.h"

namespace kolpar::checking {

// Turns what the subject checks notice into finding texts, gathers them in the two lists of the
// shared Check record and prints them at the end. Findings about "PARMS.BB" keep their line number
// beside the text, because write_findings sorts by it; the others keep the order they were
// reported in. write_findings counts what the record holds when it is called, so it must come
// after the checks that add to it.
Text Check::located(const Text& name, int line) {
  Text where = line > 0 ? name + ":" + std::to_string(line) : name;
  // A drive without its root has no path: its finding says so.
  if (const std::optional<std::string> path = files.message_path(name)) where += " (" + *path + ")";
  return where;
}

Text Check::dos_name(const Text& name) {
  const std::optional<std::string> path = files.message_path(name);
  return path ? quoted(name) + " (" + *path + ")" : quoted(name);
}

void Check::parms_finding(int line, const Text& wrong, const Text& consequence) {
  parms_findings.emplace_back(line, located("PARMS.BB", line) + ": " + wrong + ": " + consequence);
}

void Check::file_finding(const Text& name, const Text& wrong, const Text& consequence, int line) {
  file_findings.push_back(located(name, line) + ": " + wrong + ": " + consequence);
}

// Scans to the end so that a later line replaces an earlier one. The pointer leads into
// parms.lines and dangles once parms is assigned again.
const ParmsLine* Check::read_line_of(const Text& key) const {
  const ParmsLine* found = nullptr;
  for (const ParmsLine& line : parms.lines) {
    if (line.read && line.key == key) found = &line;
  }
  return found;
}

// 0 suits both users of the number: located then prints no line, and write_findings puts the
// finding last.
int Check::line_of(const Text& key) const {
  const ParmsLine* line = read_line_of(key);
  return line == nullptr ? 0 : line->number;
}

// failure_code is set only when nothing is returned; a name with no file can still give a probe,
// of kind missing.
std::optional<NameProbe> Check::probe(const Text& name, int& failure_code) {
  try {
    return files.probe(name);
  } catch (const Failure& f) {
    failure_code = f.code();
    return std::nullopt;
  }
}

Text quoted(const Text& value) {
  return "\"" + value + "\"";
}

bool has_drive(const Text& name) {
  return name.size() >= 2 &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':';
}

Text unset_drive(const Text& name) {
  // Needs has_drive(name) to hold. Clearing bit 0x20 makes an ASCII letter upper case: "c:X" gives
  // KOLPAR_DRIVE_C.
  return " names drive " + name.substr(0, 2) + " but KOLPAR_DRIVE_" +
         static_cast<char>(name[0] & ~0x20) + " is not set";
}

Text directory_name(const Text& directory) {
  return directory.empty() ? Text(".") : directory;
}

Text kind_words(FileFacts::Kind kind) {
  switch (kind) {
    case FileFacts::Kind::directory:
      return "a directory";
    case FileFacts::Kind::link:
      return "a symbolic link";
    case FileFacts::Kind::fifo:
    case FileFacts::Kind::other:
      return "a FIFO, socket or device";
    case FileFacts::Kind::missing:
    case FileFacts::Kind::regular:
      break;
  }
  return "a file";
}

Text read_whole(PosixFiles& files, const Text& name, std::int64_t& size, std::int64_t limit) {
  const int handle = files.open(name, Access::read_only, false);
  Text content;
  try {
    size = files.size(handle);
    // A limit of 0 reads no bytes but still proves that the file opens and fetches its size, as
    // check_index uses it.
    content.resize(static_cast<std::size_t>(std::min(size, limit)));
    std::size_t done = 0;
    while (done < content.size()) {
      const std::size_t got = files.read_at(handle, static_cast<std::int64_t>(done),
                                            content.data() + done, content.size() - done);
      // The file may have shrunk since its size was taken; the resize below then drops the
      // unfilled tail.
      if (got == 0) break;
      done += got;
    }
    content.resize(done);
  } catch (const Failure&) {
    files.close(handle);
    throw;
  }
  files.close(handle);
  return content;
}

std::vector<Text> distinct_directories(Check& check, const std::vector<Text>& directories) {
  std::vector<Text> distinct;
  std::vector<FileIdentity> seen;
  for (const Text& directory : directories) {
    try {
      const FileIdentity identity = check.files.identity_of(directory.empty() ? "." : directory);
      // Compares identities, not spellings, so two names of one directory count once, under the
      // first spelling.
      if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
      seen.push_back(identity);
      distinct.push_back(directory);
    } catch (const Failure&) {
      continue;  // not there: a run locks and leaves nothing there, and its own finding says why
    }
  }
  return distinct;
}

int write_findings(Check& check, std::ostream& out) {
  const auto order = [](const std::pair<int, Text>& f) {
    return f.first == 0 ? std::numeric_limits<int>::max() : f.first;
  };
  // Stable, so findings on the same line stay in the order they were added.
  std::stable_sort(check.parms_findings.begin(), check.parms_findings.end(),
                   [&](const auto& a, const auto& b) { return order(a) < order(b); });
  for (const auto& finding : check.parms_findings) out << finding.second << "\n";
  for (const Text& finding : check.file_findings) out << finding << "\n";
  const std::size_t count = check.parms_findings.size() + check.file_findings.size();
  out << count << (count == 1 ? " finding\n" : " findings\n");
  return count == 0 ? 0 : 1;
}

}  // namespace kolpar::checking
