// kolpar-wp stats: how the database fills its WP files.
#pragma once

#include <ostream>

#include "config/parms.h"
#include "kolpar_wp/tool.h"

namespace kolpar {

// Prints a line for each WP file of the WP directory (its entries, its bytes, and how full it
// is against the 32767 bytes a run reads), then the totals. Gives the exit status.
int print_stats(const Tool& tool, const ParmsConfig& parms, std::ostream& out);

}  // namespace kolpar
