// kolpar-bench requests: what Kolpar's requests cost, answered on the disk (under the current
// directory) and on tmpfs (/dev/shm), alternating, so that what bringing files to the disk costs
// shows as the difference. A flush is every call through the file door that brings something to
// the disk: each sync of a file, the directory's sync inside each replacement, and each file
// system that a flush of file systems reaches.
#include "bench/suites.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace kolpar::bench {

namespace {

struct RequestFigures {
  double seconds = 0;        // median run time
  ChildResult flushes;       // the flushes of the last run (the same in every run)
  double flush_seconds = 0;  // median time in them
  long peak_kib = 0;
};

// `requests` requests of `callsigns` callsigns each in every place, the places taking turns
// round by round. Prints a row a place and gives the figures of each.
std::vector<RequestFigures> request_case(const std::vector<Place>& places, int requests,
                                         int callsigns, int rounds,
                                         std::map<std::string, long>* calls) {
  const int records = requests + 1;
  std::vector<std::vector<double>> times(places.size()), flush_times(places.size());
  std::vector<RequestFigures> figures(places.size());
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t p = 0; p < places.size(); ++p) {
      const Layout at = make_bbs("requests", records, false, requests, callsigns, places[p].under);
      settle(at);
      const ChildResult run = run_child(kolpar_arguments(at));
      fs::remove_all(at.dir);
      if (round == 0) continue;  // the warm-up
      times[p].push_back(run.seconds);
      flush_times[p].push_back(run.flush_seconds);
      figures[p].flushes = run;
      figures[p].peak_kib = std::max(figures[p].peak_kib, run.peak_kib);
    }
  }
  if (counts(records) && calls != nullptr && !places.empty()) {
    const Layout at = make_bbs("requests", records, false, requests, callsigns, places[0].under);
    settle(at);
    *calls = count_calls(kolpar_arguments(at));
    fs::remove_all(at.dir);
  }
  for (std::size_t p = 0; p < places.size(); ++p) {
    RequestFigures& f = figures[p];
    f.seconds = median(times[p]);
    f.flush_seconds = median(flush_times[p]);
    const long flushes = f.flushes.flushes();
    std::printf("%-5s  %9d  %8d  %7.3f  %10.0f  %9.0f  %7ld  %11.2f  %7.3f  %8ld\n",
                places[p].name.c_str(), callsigns, requests, f.seconds, requests / f.seconds,
                requests * callsigns / f.seconds, flushes, static_cast<double>(flushes) / requests,
                f.flush_seconds, f.peak_kib);
  }
  return figures;
}

}  // namespace

void requests_heading() {
  std::printf(
      "\nRequests over an index of one record and the requests, every one a query; 3 of 4\n"
      "callsigns are found in WP files of about 16 KiB. Medians of 3 runs after one warm-up\n"
      "run; the places take turns, and every run has a BBS directory made afresh, whose file\n"
      "system is brought to the disk before the run. flushes: the calls of a run that bring\n"
      "something to the disk: each sync of a file, the sync of the directory in each "
      "replacement,\n"
      "and each file system that a flush of file systems reaches (told apart by device); flush "
      "s:\n"
      "the time spent in the calls that make them (a replacement with its rename). Times in\n"
      "seconds, memory in KiB.\n");
}

// Requests of 1, 5 and 20 callsigns, 200 and 1000 of them, in every place.
void requests_part(const std::vector<Place>& places) {
  if (places.empty()) return;
  std::printf("%-5s  %9s  %8s  %7s  %10s  %9s  %7s  %11s  %7s  %8s\n", "place", "callsigns",
              "requests", "run s", "requests/s", "lookups/s", "flushes", "per request", "flush s",
              "peak RSS");
  std::map<std::string, long> one, twenty;
  std::map<int, std::vector<RequestFigures>> thousand;  // by callsigns
  for (int requests : {200, 1000}) {
    for (int callsigns : {1, 5, 20}) {
      std::map<std::string, long>* calls = requests != 200   ? nullptr
                                           : callsigns == 1  ? &one
                                           : callsigns == 20 ? &twenty
                                                             : nullptr;
      const std::vector<RequestFigures> figures =
          request_case(places, requests, callsigns, 3, calls);
      if (requests == 1000) thousand[callsigns] = figures;
    }
  }
  for (std::size_t p = 0; p < places.size(); ++p) {
    const ChildResult& f = thousand[1][p].flushes;
    std::printf(
        "flushes of 1000 requests of 1 callsign, %s: %ld syncs of a file, %ld of a "
        "directory, %ld of a file system\n",
        places[p].name.c_str(), f.file_syncs, f.directory_syncs, f.file_system_syncs);
  }
  if (places.size() == 2) {
    std::printf("1000 requests, run time on the disk against tmpfs:");
    for (const auto& [callsigns, figures] : thousand) {
      std::printf(" %d callsign%s %.2f", callsigns, callsigns == 1 ? "" : "s",
                  figures[0].seconds / figures[1].seconds);
    }
    std::printf("\n");
  }
  if (counts(201)) {
    double total = 0;
    const std::string breakdown = calls_per(twenty, one, 200 * 19.0, total);
    std::printf("system calls a lookup (200 requests, %s): %.2f:%s\n", places[0].name.c_str(),
                total, breakdown.c_str());
  }
}

}  // namespace kolpar::bench
