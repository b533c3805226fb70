// The parts of kolpar-bench, one source file each, that its main runs in this order when they
// are named (every part when none is). Each prints its figures and asserts nothing.
#pragma once

#include <vector>

#include "bench/bench.h"

namespace kolpar::bench {

// scan.cpp: the scan against the floor, over indexes of three sizes, each run on processor
// `cpu` (-1: not pinned, not said). Prints its heading and its table.
void scan_part(int cpu);

// requests.cpp: the requests' heading, printed before the places are said, and their table.
void requests_heading();
void requests_part(const std::vector<Place>& places);

// wp_import.cpp: kolpar-wp's import against its export; the heading, printed before the places
// are said, and the table.
void wp_heading();
void wp_part(const std::vector<Place>& places);

// learn.cpp: the learn against a run's scan, its heading and its row.
void learn_section();

}  // namespace kolpar::bench
