// kolpar-index, the listing of a message index file, started as the sysop starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/test_support.h"

namespace kolpar {
namespace {

int list_index(const std::string& name, const std::string& out) {
  const std::string command =
      std::string(KOLPAR_INDEX_BINARY) + " " + name + " >" + out + " 2>&1 </dev/null";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(IndexListing, ListsWholeRecordsAndCreatesNoFile) {
  testing::ScratchDir dir;
  // A record of message 258 (bytes 02 01) with TO "WP"; five bytes of a partial record follow.
  std::string record(272, '\0');
  record[0] = 2;
  record[1] = 1;
  record[9] = 2;
  record.replace(10, 2, "WP");
  testing::write_file("MAIL.IDX", record + "abcde");
  EXPECT_EQ(list_index("mail.idx", "../listing.out"), 0);
  EXPECT_EQ(testing::read_file("../listing.out").substr(0, 34),
            "#258 type \\x00 status 0 size 0 to ");

  EXPECT_EQ(list_index("MISSING.IDX", "../listing.out"), 1);
  EXPECT_FALSE(testing::file_exists("MISSING.IDX"));
  std::remove("../listing.out");
}

}  // namespace
}  // namespace kolpar
