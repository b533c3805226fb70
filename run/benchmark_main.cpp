// kolpar-bench: times whole runs over large generated BBS directories and prints the figures.
// Usage: kolpar-bench [records]   (default 65534: a full index of message numbers)
// Each case builds its directory under the system's temporary directory, runs once to warm the
// caches, then reports the best of three runs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/clocks.h"
#include "platform/memory_screen.h"
#include "platform/posix_files.h"
#include "run/driver.h"
#include "store/index_record.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string record(int number, const std::string& to, const std::string& subject) {
  kolpar::IndexRecord r;
  r.number = static_cast<std::int16_t>(static_cast<std::uint16_t>(number));
  kolpar::store_counted(r.to_call, to);
  kolpar::store_counted(r.from_call, "Q1ABC");
  kolpar::store_counted(r.from_bbs, "Q0OTHR");
  kolpar::store_counted(r.subject, subject);
  return kolpar::encode_index_record(r);
}

// A BBS whose index holds `records` messages, of which every `request_every`-th is a query for
// one callsign found in a WP file of about 32 KiB. Names are stored in lower case when `folded`.
fs::path make_bbs(const std::string& name, int records, int request_every, bool folded) {
  const fs::path dir = fs::temp_directory_path() / ("kolpar-bench-" + name);
  fs::remove_all(dir);
  const std::string msg = folded ? "msg" : "MSG";
  const std::string wp = folded ? "wp" : "WP";
  write_file(dir / "PARMS.BB",
             ";BBWPAG_DIR=WP\\\r\nBB_SIGN=Q0BBS\r\nBB_ADDR=Q0BBS\r\nBID_SIGN=Q0BBS\r\n"
             "MSG_FILE=MSG\\MAIL.IDX\r\nMSG_DIR=MSG\\\r\nSEND_WP_TO_BBS=Q0HUB\r\n");
  std::string index = record(1, "SYSOP", "start");
  std::string wp_file;
  while (wp_file.size() < 32000)
    wp_file += "C~Q9X" + std::to_string(wp_file.size()) + "L Q~Q0BBS N~Someone L~Far away\r\n";
  wp_file += "C~N0CALL Q~Q0BBS N~Pat L~Sample town\r\n";
  write_file(dir / wp / (folded ? "0l.wp" : "0L.WP"), wp_file);
  for (int n = 2; n <= records + 1; ++n) {
    const bool request = request_every > 0 && n % request_every == 0;
    index += record(n, request ? "WP" : "ALL", request ? "Q" : "Bulletin");
    if (request) {
      write_file(
          dir / msg / ((folded ? "bb" : "BB") + std::to_string(n) + (folded ? ".msg" : ".MSG")),
          "R:261201/0930z @:Q0OTHR.#NRW.DEU.EU\r\n\r\nN0CALL\r\n");
    }
  }
  write_file(dir / msg / (folded ? "mail.idx" : "MAIL.IDX"), index);
  return dir;
}

// The real file system, timing what bringing files to the disk costs: the syncs of files and
// the renames that bring their directory to the disk.
class TimedFlushes : public kolpar::PosixFiles {
 public:
  double seconds = 0;
  void sync(int handle) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::sync(handle);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  void replace(const kolpar::Text& from, const kolpar::Text& to) override {
    const auto start = std::chrono::steady_clock::now();
    PosixFiles::replace(from, to);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

struct Timing {
  double run = 0;    // the whole run
  double flush = 0;  // of it, bringing files to the disk
};

Timing run_once(const fs::path& dir) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  fs::remove(dir / "WP" / "LAST.WPS");
  fs::remove(dir / "wp" / "LAST.WPS");
  TimedFlushes files;
  kolpar::MemoryScreen screen;
  kolpar::FixedClock clock;
  std::ostringstream errors;
  const auto start = std::chrono::steady_clock::now();
  kolpar::run_kolpar("", files, screen, clock, errors);
  const auto stop = std::chrono::steady_clock::now();
  fs::current_path(previous);
  return {std::chrono::duration<double>(stop - start).count(), files.seconds};
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 65534;
  struct Case {
    const char* name;
    int request_every;
    bool folded;
  } cases[] = {
      {"scan-only", 0, false},
      {"scan-only-lower-case-names", 0, true},
      {"one-request-in-100", 100, false},
      {"one-request-in-100-lower-case-names", 100, true},
  };
  std::printf("%-40s %9s %9s %12s %20s\n", "case", "records", "requests", "best run (s)",
              "flush/request (ms)");
  for (const Case& c : cases) {
    const fs::path dir = make_bbs(c.name, records, c.request_every, c.folded);
    // Each run answers the requests; the answers are made anew for every timed run.
    Timing best{1e9, 0};
    for (int i = 0; i < 3; ++i) {
      const fs::path fresh = make_bbs(c.name, records, c.request_every, c.folded);
      const Timing timing = run_once(fresh);
      if (timing.run < best.run) best = timing;
    }
    const int requests = c.request_every > 0 ? records / c.request_every : 0;
    std::printf("%-40s %9d %9d %12.3f %20.3f\n", c.name, records, requests, best.run,
                requests > 0 ? 1000 * best.flush / requests : 0.0);
    fs::remove_all(dir);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %ld KiB\n", usage.ru_maxrss);
  return 0;
}
