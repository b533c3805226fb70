// kolpar-wp stats. An entry is every line that holds one, answered or not, as list shows them;
// how full a file is, is cut to a tenth of a percent, so that only a full file shows 100.0%.
#include "kolpar_wp/stats.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "wp/wp_edit.h"

namespace kolpar {

namespace {

std::string row(long long entries, long long bytes, const std::string& full,
                const std::string& file) {
  char line[64];
  std::snprintf(line, sizeof line, "%7lld  %8lld  %6s  ", entries, bytes, full.c_str());
  return line + file + "\n";
}

}  // namespace

int print_stats(const Tool& tool, const ParmsConfig& parms, std::ostream& out) {
  out << "entries     bytes    full  WP file\n";
  long long all_entries = 0;
  long long all_bytes = 0;
  int files = 0;
  for (const Text& name : wp_file_names(tool.files, parms)) {
    const std::optional<Text> content = read_whole_file(tool.files, name);
    if (!content) continue;
    long long entries = 0;
    for (const WpLine& line : split_wp_lines(*content)) {
      if (!line.callsign.empty()) ++entries;
    }
    const auto bytes = static_cast<long long>(content->size());
    const long long tenths = bytes * 1000 / (wp_file_limit - 1);
    std::string file = name;
    if (bytes >= wp_file_limit) file += "  (too big: a run that looks into it ends with failure 6)";
    out << row(entries, bytes,
               std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%", file);
    all_entries += entries;
    all_bytes += bytes;
    ++files;
  }
  out << row(all_entries, all_bytes, "", "total of " + plural(files, "file", "files"));
  return wp_done;
}

}  // namespace kolpar
