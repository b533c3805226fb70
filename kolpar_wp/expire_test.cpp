// kolpar-wp expire on the tests' day, 12-01-2026: an E~ before it in any of the date forms
// takes its entry out, one in none of them keeps it and is told, and list and export --expired
// show what would go.
#include "kolpar_wp/expire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kolpar_wp/wp_tool_test_support.h"
#include "platform/memory_files.h"

namespace kolpar {
namespace {

using namespace wp_testing;

enum class Kept { no, yes, told };

struct DateRow {
  const char* expires;  // the E~ value; null for an entry without E~
  Kept kept;
};
const DateRow date_rows[] = {
    {"11-30-2026", Kept::no},  {"12-01-2026", Kept::yes}, {"11/30/26", Kept::no},
    {"12/02/26", Kept::yes},   {"11/30/2026", Kept::no},  {"12/01/2026", Kept::yes},
    {"261130", Kept::no},      {"261201", Kept::yes},     {"2026-11-30", Kept::no},
    {"2027-01-01", Kept::yes}, {"01/01/70", Kept::no},    {"12/31/69", Kept::yes},
    {"11/31/26", Kept::told},  {"11-30-26", Kept::told},  {"30.11.2026", Kept::told},
    {"soon", Kept::told},      {nullptr, Kept::yes},
};

// The line of the n-th row: every one filed in 0L.WP with either file type.
std::string row_line(std::size_t n, const DateRow& row) {
  std::string line = "C~Q" + std::to_string(n % 10) + "A" + static_cast<char>('A' + n) + "0L";
  if (row.expires != nullptr) line += std::string(" E~") + row.expires;
  return line + " N~Kim\r\n";
}

TEST(WpExpire, TakesOutEveryEntryWhoseDateInAnyFormIsBeforeTodayAndTellsAnUnreadableOne) {
  std::string before = "; kept as it is\r\n";
  std::string after = before;
  std::string told;
  std::string removed;  // as -n shows it
  std::string listed;   // as list --expired shows it
  for (std::size_t n = 0; n < std::size(date_rows); ++n) {
    const DateRow& row = date_rows[n];
    const std::string line = row_line(n, row);
    const std::string shown = line.substr(0, line.size() - 2);
    before += line;
    if (row.kept == Kept::no) {
      removed += "WP\\0L.WP: - " + shown + "\n";
      listed += "WP\\0L.WP: " + shown + "\n";
      continue;
    }
    after += line;
    if (row.kept == Kept::told) {
      told += "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP): " + line.substr(2, 6) +
              ": kept: its expiry date E~" + row.expires +
              " is in none of the forms MM-DD-YYYY, MM/DD/YY, MM/DD/YYYY, YYMMDD, YYYY-MM-DD\n";
    }
  }
  // A file that loses its last entry is removed.
  const FileMap wp = {{"WP\\0L.WP", before}, {"WP\\0C.WP", "C~Q1ABC E~01/01/25\r\n"}};
  for (const std::string type : {"S", "L"}) {
    SCOPED_TRACE(type);
    // Under type L, Q1ABC belongs in 1C.WP: it is expired all the same, wherever it stands.
    check({
        {"expire",
         type,
         wp,
         {"expire"},
         0,
         "removed 7 entries expiring before 12-01-2026 from 2 files\n",
         told,
         {{"WP\\0L.WP", after}}},
        {"expire -n",
         type,
         wp,
         {"expire", "-n"},
         0,
         "WP\\0C.WP: - C~Q1ABC E~01/01/25\n" + removed +
             "would remove 7 entries expiring before 12-01-2026 from 2 files; nothing written\n",
         told,
         wp},
        {"list --expired",
         type,
         wp,
         {"list", "--expired"},
         0,
         "WP\\0C.WP: C~Q1ABC E~01/01/25" +
             std::string(type == "L" ? "  (never answered: a run looks for Q1ABC in WP\\1C.WP)"
                                     : "") +
             "\n" + listed,
         told,
         wp},
        {"export --expired --before",
         type,
         wp,
         {"export", "--expired", "--before=700102"},
         0,
         "Q0AK0L\t\t\t01/01/70\tKim\t\t\n",
         told,
         wp},
        {"nothing expired",
         type,
         {{"WP\\0L.WP", after}},
         {"expire", "--before", "1970-01-01"},
         0,
         "no entry expiring before 01-01-1970\n",
         told,
         {{"WP\\0L.WP", after}}},
    });
  }
}

// A write that fails part way says how many files the expired entries are gone from.
TEST(WpExpire, AFailingWriteSaysHowFarItWent) {
  MemoryFiles files;
  set_up(files, "S",
         {{"WP\\0C.WP", "C~Q1ABC E~01/01/25\r\n; note\r\n"},
          {"WP\\0L.WP", "C~N0CALL E~01/01/25\r\n; note\r\n"}});
  files.fail_on(FileOp::replace, "", 61, 1);  // the second file fails
  const Outcome o = run(files, {"expire"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(
      o.err,
      "kolpar-wp: cannot write WP\\0L.WP (/bbs/WP/0L.WP): [write WP\\ 61]; the expired entries "
      "are gone from 1 of 2 files, the others are as they were\n");
  EXPECT_EQ(wp_files(files), (FileMap{{"WP\\0C.WP", "; note\r\n"},
                                      {"WP\\0L.WP", "C~N0CALL E~01/01/25\r\n; note\r\n"}}));
}

}  // namespace
}  // namespace kolpar
