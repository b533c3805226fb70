// bench/: the program kolpar-bench; it may call run/ and the folders below.
//
// kolpar-bench: how close Kolpar's scan comes to the floor, what its requests cost, what
// kolpar-wp's import costs against its export, and what a learn costs against a run's scan.
// Usage: kolpar-bench [scan] [requests] [wp] [learn]   (the parts named; every part when none is)
//
// Each part lies in a file of its own (scan.cpp, requests.cpp, wp_import.cpp, learn.cpp); what
// they share, the children above all, in bench.h. This main chooses the parts, starts the
// children when it is started again as one (--child), and says once where the runs are made.
// The program, and so every child, stays on the processor it started on.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/suites.h"

namespace {

namespace bench = kolpar::bench;

// Keeps this program and every child it starts on the processor it started on, so that the
// floor and Kolpar share one processor's caches and neither is moved while it runs. Gives the
// processor, or -1 when the system would not pin it.
int pin_to_this_cpu() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<std::size_t>(cpu), &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "floor") == 0 && argc == 6)
      return bench::child_floor(argv[3], argv[4], std::atoi(argv[5]));
    if (std::strcmp(argv[2], "kolpar") == 0 && argc == 4) return bench::child_kolpar(argv[3]);
    return 2;
  }
  // The parts to run: those named, or all.
  bool scan = argc == 1;
  bool requests = argc == 1;
  bool wp = argc == 1;
  bool learn = argc == 1;
  for (int i = 1; i < argc; ++i) {
    const std::string part = argv[i];
    if (part == "scan") {
      scan = true;
    } else if (part == "requests") {
      requests = true;
    } else if (part == "wp") {
      wp = true;
    } else if (part == "learn") {
      learn = true;
    } else {
      std::fprintf(stderr, "usage: kolpar-bench [scan] [requests] [wp] [learn]\n");
      return 2;
    }
  }
  bench::self_path = std::filesystem::canonical("/proc/self/exe").string();
  bench::choose_counter();
  const int cpu = pin_to_this_cpu();
  if (scan) {
    bench::scan_part(cpu);
  } else if (cpu >= 0) {
    std::printf("Every run on processor %d.\n", cpu);
  }
  // The places are told once, after the first text that needs them.
  std::vector<bench::Place> places;
  bool told = false;
  const auto told_places = [&]() -> const std::vector<bench::Place>& {
    if (!told) {
      places = bench::choose_places();
      std::printf("\n");
      told = true;
    }
    return places;
  };
  if (requests) {
    bench::requests_heading();
    bench::requests_part(told_places());
  }
  if (wp) {
    bench::wp_heading();
    bench::wp_part(told_places());
  }
  if (learn) bench::learn_section();
  return 0;
}
