// kolpar-bench wp: what kolpar-wp's import costs against its export. The white-pages database
// of 100,000 entries over 260 type-L files is imported into an empty WP directory, exported and
// imported again over itself by the kolpar-wp that lies beside this program, started as the
// sysop starts it, on the disk and on tmpfs.
#include "bench/suites.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace kolpar::bench {

namespace {

// The white-pages database of the import case: `entries` entries spread evenly over 260 files
// of type L (a group digit for each of ten second-to-last characters, a last letter A to Z), as
// export prints them, one a line.
std::string wp_export_lines(int entries) {
  const std::string second_to_last = "0ACFILORUX";  // one of each group
  std::string lines;
  for (int n = 0; n < entries; ++n) {
    const int file = n % 260;
    const int k = n / 260;
    const std::string call = "Q" + std::to_string(k % 10) + static_cast<char>('A' + k / 10 % 26) +
                             static_cast<char>('A' + k / 260 % 26) +
                             second_to_last[static_cast<std::size_t>(file / 26)] +
                             static_cast<char>('A' + file % 26);
    lines += call + "\tQ0BBS\t12/01/26\t12/01/27\tSomeone\t12345\tFar away\n";
  }
  return lines;
}

// Seconds that a command takes in the directory; negative when it fails.
double timed_command(const fs::path& directory, const std::string& command) {
  const std::string line = "cd '" + directory.string() + "' && " + command;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(line.c_str());
  const auto stop = std::chrono::steady_clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double>(stop - start).count();
}

// kolpar-wp's import into an empty WP directory and over the same entries, against its export,
// in every place. Prints a row a place.
void wp_case(const std::vector<Place>& places, int entries, int rounds) {
  const fs::path tool = fs::path(self_path).parent_path() / "kolpar-wp";
  if (!fs::exists(tool)) {
    std::printf("skipped: there is no %s beside kolpar-bench\n", tool.c_str());
    return;
  }
  const std::string lines = wp_export_lines(entries);
  const std::string wp = "'" + tool.string() + "'";
  std::printf("%-5s  %7s  %5s  %8s  %9s  %10s  %9s  %9s\n", "place", "entries", "files", "export s",
              "import s", "over it s", "import/ex", "over/ex");
  for (const Place& place : places) {
    std::vector<double> exports, imports, overs;
    std::size_t files = 0;
    for (int round = 0; round <= rounds; ++round) {
      const fs::path dir = place.under / "kolpar-bench-wp";
      fs::remove_all(dir);
      write_file(dir / "PARMS.BB", ";WP_FILE_TYPE=L\r\n;BBWPAG_DIR=WP\\\r\nBB_SIGN=Q0BBS\r\n");
      fs::create_directories(dir / "WP");
      write_file(dir / "wp.tsv", lines);
      settle(Layout{dir});
      const double into_empty = timed_command(dir, wp + " import wp.tsv 2>/dev/null");
      const double out = timed_command(dir, wp + " export >exported.tsv");
      const double over = timed_command(dir, wp + " import wp.tsv 2>/dev/null");
      files = static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "WP"), {}));
      const bool whole = fs::file_size(dir / "exported.tsv") == lines.size();
      fs::remove_all(dir);
      if (into_empty < 0 || out < 0 || over < 0 || !whole) {
        std::printf("%-5s  kolpar-wp failed: import %s, export %s, import over it %s%s\n",
                    place.name.c_str(), into_empty < 0 ? "failed" : "done",
                    out < 0 ? "failed" : "done", over < 0 ? "failed" : "done",
                    whole ? "" : ", the export is not the database");
        break;
      }
      if (round == 0) continue;  // the warm-up
      imports.push_back(into_empty);
      exports.push_back(out);
      overs.push_back(over);
    }
    if (imports.empty()) continue;
    const double ex = median(exports);
    std::printf("%-5s  %7d  %5zu  %8.3f  %9.3f  %10.3f  %9.2f  %9.2f\n", place.name.c_str(),
                entries, files, ex, median(imports), median(overs), median(imports) / ex,
                median(overs) / ex);
  }
}

}  // namespace

void wp_heading() {
  std::printf(
      "\nkolpar-wp over a white-pages database of 100,000 entries in 260 files of type L\n"
      "(about 27 KB each), started as the sysop starts it: import into an empty WP directory,\n"
      "export, and import of the same entries over them. Medians of 3 rounds after one warm-up\n"
      "round, each on a BBS directory made afresh (kolpar-bench-wp in each place). Times in\n"
      "seconds.\n\n");
}

void wp_part(const std::vector<Place>& places) {
  wp_case(places, 100000, 3);
}

}  // namespace kolpar::bench
