// kolpar-bench scan: how close Kolpar's scan comes to the floor.
//
// The floor of a scan is one open, one 272-byte pread and one close a record: the index must be
// opened afresh for every record, because the host BBS writes it while Kolpar runs. The floor
// loop makes exactly those three calls over the same generated index as Kolpar, on the path as
// it lies on disk.
//
// The series of each case begins with one round that is not counted (the warm-up: the caches
// then hold the directory) and then alternates the floor loop, Kolpar's first run and Kolpar's
// fixed run; each figure is the median over the counted rounds. The fixed run finds the newest
// message already processed, so it is the start and the end of a run and one record: a first
// run less the fixed run is the scan alone.
#include "bench/suites.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace kolpar::bench {

namespace {

void scan_case(int records, bool folded, int rounds) {
  const Layout at = make_bbs("scan", records, folded);
  std::vector<double> floors, firsts, fixeds, ratios;
  long peak = 0;
  for (int round = 0; round <= rounds; ++round) {
    const double floor = run_child(floor_arguments(at, records)).seconds;
    set_state(at, 0);
    const ChildResult first = run_child(kolpar_arguments(at));
    set_state(at, records);
    const ChildResult fixed = run_child(kolpar_arguments(at));
    if (round == 0) continue;  // the warm-up
    peak = std::max({peak, first.peak_kib, fixed.peak_kib});
    floors.push_back(floor);
    firsts.push_back(first.seconds);
    fixeds.push_back(fixed.seconds);
    // A record of the scan against a record of the floor: the first run examines records
    // `records` down to 2, the fixed run only the first of them.
    ratios.push_back(((first.seconds - fixed.seconds) / (records - 2)) / (floor / (records - 1)));
  }

  // The steady state: one new request on an index scanned before.
  const Layout steady = make_bbs("steady", records, folded, 0, 0);
  std::vector<double> steadies;
  for (int round = 0; round <= rounds; ++round) {
    std::fstream index(steady.index(), std::ios::in | std::ios::out | std::ios::binary);
    index.seekp(static_cast<std::streamoff>(records - 1) * record_size);
    const std::string request = record(records, "WP", "Q");
    index.write(request.data(), record_size);
    index.close();
    write_file(steady.text(records),
               "R:261201/0930z @:Q0OTHR.#NRW.DEU.EU\r\n\r\n" + callsign(1) + "\r\n");
    set_state(steady, records - 1);
    const ChildResult run = run_child(kolpar_arguments(steady));
    if (round == 0) continue;
    steadies.push_back(run.seconds);
    peak = std::max(peak, run.peak_kib);
  }
  fs::remove_all(steady.dir);

  std::printf("%7d  %-7s  %8.2f  %9.2f  %8.2f  %6.2f  %6.2f  %9.3f", records,
              folded ? "folded" : "written", median(floors) * 1e3, median(firsts) * 1e3,
              median(fixeds) * 1e3, median(ratios), median(firsts) / median(floors),
              median(steadies) * 1e3);
  std::string breakdown;
  if (counts(records)) {
    set_state(at, 0);
    const auto first = count_calls(kolpar_arguments(at));
    set_state(at, records);
    const auto fixed = count_calls(kolpar_arguments(at));
    double total = 0;
    breakdown = calls_per(first, fixed, records - 2, total);
    std::printf("  %6.2f", total);
  } else {
    std::printf("  %6s", "-");
  }
  std::printf("  %8ld\n", peak);
  if (!breakdown.empty()) std::printf("%45s calls a record:%s\n", "", breakdown.c_str());
  fs::remove_all(at.dir);
}

}  // namespace

// The scan against the floor, over indexes of three sizes.
void scan_part(int cpu) {
  std::printf(
      "The scan against the floor (open, 272-byte pread, close a record), medians of alternating\n"
      "rounds after one warm-up round. ratio: a record of the scan (first run less fixed run)\n"
      "against a record of the floor; whole: first run against the floor. Times in ms, memory\n"
      "in KiB.\n");
  if (cpu >= 0) std::printf("Every run on processor %d.\n", cpu);
  std::printf("\n");
  std::printf("%7s  %-7s  %8s  %9s  %8s  %6s  %6s  %9s  %6s  %8s\n", "records", "names", "floor",
              "first run", "fixed", "ratio", "whole", "steady", "calls", "peak RSS");
  const struct {
    int records;
    int rounds;
  } sizes[] = {{1000, 31}, {10000, 15}, {65535, 7}};
  for (const auto& size : sizes) {
    for (bool folded : {false, true}) scan_case(size.records, folded, size.rounds);
  }
  if (counter == Counter::none) {
    std::printf("(neither perf nor strace can count system calls here: calls not counted)\n");
  } else if (counter == Counter::strace) {
    std::printf("(calls counted with strace -c, only up to 10,000 records)\n");
  }
}

}  // namespace kolpar::bench
