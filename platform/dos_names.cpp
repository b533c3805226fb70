// DOS name mapping: separators, drives, invalid names and DOS-style patterns.
#include "platform/dos_names.h"

#include <cstdlib>

#include "core/failure.h"

namespace kolpar {

namespace {

// Maps DOS names to Linux paths by string work alone, compares names with letter case folded, and
// matches names against DOS patterns. The environment supplies a map of drive roots, which
// linux_path uses to replace a drive prefix, failing on names it cannot map. Matching runs through
// one glob loop, which a final ".*" may send round a second time with a shorter pattern. Folding
// changes a to z alone, so it does not depend on the locale and other bytes compare exactly.
char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Plain matching of a whole name: "?" one byte, "*" any run. Keeps the last "*" to go back to,
// so the work stays proportional to the product of the two lengths at worst.
bool glob_matches(std::string_view pattern, std::string_view name, bool fold_letters) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n] ||
                                      (fold_letters && fold(pattern[p]) == fold(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // A mismatch lets the last star take one more byte. "A*C" on "ACBC" first gives the star
      // nothing, fails at "B", then widens it to "CB" and matches.
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string linux_path(const Text& name, const DriveRoots& drives, bool pattern) {
  if (name.find('\0') != Text::npos)
    fail_on_file(failure::bad_file_name, name, "a NUL byte in the name");

  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }

  std::size_t last_start = path.rfind('/');
  last_start = (last_start == std::string::npos) ? 0 : last_start + 1;

  std::string root;
  std::string rest = path;
  bool has_drive = path.size() >= 2 && is_letter(path[0]) && path[1] == ':';
  if (has_drive) {
    auto found = drives.find(fold(path[0]));
    // An empty root counts as missing, since "G:\X" would otherwise become "/X" in the Linux root.
    if (found == drives.end() || found->second.empty()) {
      const char letter = fold(path[0]);
      fail_on_file(failure::path_not_found, name,
                   std::string("drive ") + letter + ": has no directory (KOLPAR_DRIVE_" + letter +
                       " is not set)");
    }
    root = found->second;
    // A root given with a trailing "/" must not double it; the root "/" itself becomes "".
    while (!root.empty() && root.back() == '/') root.pop_back();
    rest = path.substr(2);
    if (last_start < 2) last_start = 2;
  }

  // The split falls after the last "/", so a wildcard in a directory is refused even for a
  // pattern: "C:\W?\X" fails, "C:\WP\B?.WP" passes.
  std::string_view leading(path.data(), last_start);
  std::string_view last(path.data() + last_start, path.size() - last_start);
  if (has_wildcard(leading) || (!pattern && has_wildcard(last))) {
    fail_on_file(failure::bad_file_name, name, "a \"*\" or \"?\" in the name");
  }

  if (!has_drive) return path;
  // With the root "/" reduced to an empty string, a bare "E:" must still give "/" and not an empty
  // path.
  if (rest.empty()) return root.empty() ? "/" : root;
  if (rest.front() == '/') return root + rest;
  return root + "/" + rest;
}

DriveRoots drive_roots_from_environment() {
  DriveRoots drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string variable = std::string("KOLPAR_DRIVE_") + letter;
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && *value != '\0') drives[letter] = value;
  }
  return drives;
}

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool pattern_matches(std::string_view pattern, std::string_view name, bool fold_letters) {
  if (glob_matches(pattern, name, fold_letters)) return true;
  // Only a name without a dot gets the second try: "BB*.*" fails on "BB12" at first, then matches
  // as "BB*".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return glob_matches(pattern.substr(0, pattern.size() - 2), name, fold_letters);
  }
  return false;
}

bool has_wildcard(std::string_view text) {
  return text.find('*') != std::string_view::npos || text.find('?') != std::string_view::npos;
}

}  // namespace kolpar
