// kolpar-wp stats: each WP file's entries, bytes and how full it is against the 32767 bytes a
// run reads, and the totals.
#include "kolpar_wp/stats.h"

#include <gtest/gtest.h>

#include <string>

#include "kolpar_wp/wp_tool_test_support.h"

namespace kolpar {
namespace {

using namespace wp_testing;

// Runs stats over a small WP directory held in memory and compares the table with one worked out
// by hand. The first case sets file sizes just below, at and above 32767 bytes, so that the cut of
// the percentage and the remark on size are both tested; the second has no file at all. Each case
// lists its files again at its end, as stats leaves them unchanged.
TEST(WpStats, TellsTheEntriesBytesAndFillOfEachFileAndTheTotals) {
  const std::string two = "C~N0CALL N~Pat\r\n; note\r\nC~N0CALL N~Twice\r\n";  // 42 bytes
  // 32767 bytes give 32767 * 1000 / 32767 = 1000 tenths, exactly 100.0%, without the remark.
  const std::string full(32767, 'x');
  const std::string limit(32768, 'x');  // the first size a run cannot read
  // The entry begins after 32767 other bytes and is still counted, as stats reads the whole file.
  const std::string big = std::string(32766, 'x') + "\nC~Q9P N~Big\r\n";
  check({
      {"files of every fill",
       "S",
       {{"WP\\0L.WP", two},
        {"WP\\0F.WP", full},
        {"WP\\0G.WP", std::string(32734, 'x') + "\n"},
        {"WP\\0H.WP", limit},
        {"WP\\0P.WP", big},
        {"WP\\5L.WP", "C~Q1AML N~x\r\n"},
        {"WP\\NOTES.TXT", "C~Q1ABC N~Elsewhere\r\n"}},
       {"stats"},
       0,
       "entries     bytes    full  WP file\n"
       "      0     32767  100.0%  WP\\0F.WP\n"
       "      0     32735   99.9%  WP\\0G.WP\n"
       "      0     32768  100.0%  WP\\0H.WP  (too big: a run that looks into it ends with "
       "failure 6)\n"
       "      2        42    0.1%  WP\\0L.WP\n"
       "      1     32780  100.0%  WP\\0P.WP  (too big: a run that looks into it ends with "
       "failure 6)\n"
       "      1        13    0.0%  WP\\5L.WP\n"
       "      4    131105          total of 6 files\n",
       "",
       {{"WP\\0L.WP", two},
        {"WP\\0F.WP", full},
        {"WP\\0G.WP", std::string(32734, 'x') + "\n"},
        {"WP\\0H.WP", limit},
        {"WP\\0P.WP", big},
        {"WP\\5L.WP", "C~Q1AML N~x\r\n"},
        {"WP\\NOTES.TXT", "C~Q1ABC N~Elsewhere\r\n"}}},
      {"no WP file",
       "L",
       {},
       {"stats"},
       0,
       "entries     bytes    full  WP file\n"
       "      0         0          total of 0 files\n",
       "",
       {}},
  });
}

}  // namespace
}  // namespace kolpar
