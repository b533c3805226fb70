// What kolpar-wp's commands share.
#include "kolpar_wp/tool.h"

#include "core/failure.h"
#include "wp/wp_edit.h"

namespace kolpar {

namespace {

// The lines of a file as a listing shows them, without their line ends.
std::vector<Text> shown_lines(const Text& content) {
  // Line ends are dropped here, so a last line that merely gains its CR LF compares as unchanged
  // in show_changes.
  std::vector<Text> shown;
  for (const WpLine& line : split_wp_lines(content)) {
    Text bytes = line.bytes;
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    shown.push_back(std::move(bytes));
  }
  return shown;
}

// The lines of `from` that `against` does not hold as often, in the order of `from`.
std::vector<Text> lines_not_in(const std::vector<Text>& from, const std::vector<Text>& against) {
  // Counts copies instead of testing for presence: with a, a, b against a single a, the first a
  // uses up the count, and the second a and b are returned.
  std::map<Text, int> left;
  for (const Text& line : against) ++left[line];
  std::vector<Text> missing;
  for (const Text& line : from) {
    // A line that against lacks is inserted here with a count of 0 and so falls to the missing
    // ones.
    int& n = left[line];
    if (n > 0) {
      --n;
    } else {
      missing.push_back(line);
    }
  }
  return missing;
}

}  // namespace

std::string Tool::named(const Text& name) const {
  const std::string path = naming.path(name);
  // With no path, or one equal to the name, the brackets would add nothing.
  if (path.empty() || path == name) return printable_text(name);
  return printable_text(name) + " (" + printable_text(path) + ")";
}

std::string Tool::cannot(const char* doing, const Text& name, Access access, int failure) const {
  return std::string("cannot ") + doing + " " + named(name) + ": " +
         naming.reason(name, access, failure);
}

std::string Tool::cannot_write(const Text& name, int failure) const {
  // The reason is asked for the directory, not the file, because the file is replaced and not
  // written in place.
  return std::string("cannot write ") + named(name) + ": " +
         naming.reason(directory_of_name(name), Access::write_only, failure);
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// contents must hold each name in too_big, since at() throws for one it lacks; plan_refile fills
// both together. This only tells: the caller has to stop on true.
bool told_too_big(const Tool& tool, const ParmsConfig& parms, const std::vector<Text>& too_big,
                  const std::map<Text, Text>& contents) {
  for (const Text& name : too_big) {
    tool.err << wp_prefix << tool.named(name) << " would be "
             << std::to_string(contents.at(name).size())
             << " bytes: a run reads WP files of at most " << std::to_string(wp_file_limit - 1)
             << " bytes\n";
  }
  // The advice comes once, after all the files, and only under S, as type L has no wider spread to
  // offer here.
  if (!too_big.empty() && parms.wp_file_type == "S") {
    tool.err << wp_prefix
             << "with ;WP_FILE_TYPE=S all callsigns of one last character share one file; type L "
                "spreads the same entries over up to ten files by the second-to-last character: "
                "set ;WP_FILE_TYPE=L in PARMS.BB, then run kolpar-wp refile\n";
  }
  return !too_big.empty();
}

// True also when the check itself fails, so a caller that stops on true never goes on to write
// with the question open. refile_entries asks before a dry run too, which is therefore refused
// like a real one.
bool refused_directory(const Tool& tool, const std::map<Text, Text>& contents) {
  std::optional<UnwritableFile> unwritable;
  try {
    unwritable = unwritable_directory(tool.files, contents);
  } catch (const Failure& failed) {
    tool.err << wp_prefix << tool.cannot_write(failed.context(), failed.code()) << "\n";
    return true;
  }
  if (!unwritable) return false;
  // The result carries no failure code of its own, so the reason is asked with the file access
  // error.
  tool.err << wp_prefix << "cannot write " << tool.named(unwritable->name) << ": the directory "
           << printable_text(unwritable->directory_path) << " cannot be written: "
           << tool.naming.reason(unwritable->directory, Access::write_only,
                                 failure::path_file_access_error)
           << "; nothing changed\n";
  return true;
}

// The message speaks for the file that failed alone, not for others in contents. refile_entries
// does not use this: it writes one file at a time, in the order of its steps, and words its
// failure by how many are done.
bool written(const Tool& tool, const std::map<Text, Text>& contents) {
  try {
    write_wp_files(tool.files, contents);
  } catch (const Failure& failed) {
    tool.err << wp_prefix << tool.cannot_write(failed.context(), failed.code())
             << "; it is as it was\n";
    return false;
  }
  return true;
}

void show_changes(std::ostream& out, const std::map<Text, Text>& before,
                  const std::map<Text, Text>& after) {
  // Goes by after alone: a file found only in before is not shown.
  for (const auto& [name, content] : after) {
    const auto old = before.find(name);
    // A file that is new has no old content, so each of its lines shows as gained.
    const std::vector<Text> old_lines = shown_lines(old == before.end() ? Text() : old->second);
    const std::vector<Text> new_lines = shown_lines(content);
    // Lines that merely change places within a file are not shown. An entry that moves between
    // files appears twice, as lost under one name and gained under the other.
    for (const Text& line : lines_not_in(old_lines, new_lines)) {
      out << name << ": - " << line << "\n";
    }
    for (const Text& line : lines_not_in(new_lines, old_lines)) {
      out << name << ": + " << line << "\n";
    }
  }
}

}  // namespace kolpar
