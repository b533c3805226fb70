// kolpar-wp refile: every entry moves into the file a run looks in under the file type now set,
// all or nothing, and a stop between any two operations leaves each entry where it was or where
// it goes, so that refile run again finishes the move.
#include "kolpar_wp/refile.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kolpar_wp/wp_tool_test_support.h"
#include "platform/memory_files.h"

namespace kolpar {
namespace {

using namespace wp_testing;

// Under type S the last character alone picks the file, so the final L gives 0L. Type L also looks
// at the second-to-last character, here another L, which gives 5L.
const std::string pat = "C~N0CALL Q~Q0BBS O~ E~ N~Pat Z~ L~Sample town\r\n";  // S 0L, L 5L
const std::string kim = "C~Q1ABC N~Kim\r\n";                                  // S 0C, L 1C
// Both types name 0L, so this entry stays put while its neighbours leave, which shows that a
// rewritten file keeps its other lines. Where it starts in 5L it has to move.
const std::string digit = "C~Q1A1L N~Digit\r\n";                              // 0L for both
// Reported on the error stream and left in place, yet the exit status stays 0.
const std::string low = "C~n0call N~Low\r\n";                                 // never found
// A line with no callsign belongs to no entry and never moves. It also keeps its file in being:
// the expected results no longer list a file that lost all its lines, but they do list one that
// still holds this.
const std::string note = "; note\r\n";
// Same callsign as pat but different bytes, so beside pat it counts as a stray to be named and
// left, not as a copy to be taken out.
const std::string other = "C~N0CALL N~Other\r\n";  // S 0L, L 5L

// A file of `size` bytes that begins with the line.
std::string filled(const std::string& line, std::size_t size) {
  // The size must be at least the line's length plus 2, for the line end; a smaller one would wrap
  // the unsigned subtraction round to a huge count.
  return line + std::string(size - line.size() - 2, 'x') + "\r\n";
}

// In a ring the same two files count on both sides, once as losing an entry and once as taking one
// in.
const std::string moved_two = "moved 2 entries from 2 files into 2 files\n";

TEST(WpRefile, MovesEveryEntryIntoTheFileOfTheTypeSetNow) {
  // With its line end the filler takes 32768 - pat.size() bytes, so taking pat in makes the file
  // exactly 32768, one byte over the limit. The move of kim in that case would fit, but it must
  // not happen either.
  const std::string filler(32768 - pat.size() - 2, 'x');
  // In the last case both final files would fit; only the step between does not. pat is 47 bytes
  // and digit 17, so taking its entry in first makes 0L 32760 + 17 = 32777 bytes, and 5L 32730 +
  // 47 = 32777. Neither can break the ring under the limit, so the plan falls back on the first,
  // 0L, and names that one alone.
  check({
      {"S to L",
       "L",
       {{"WP\\0L.WP", note + pat + digit + low}, {"WP\\0C.WP", kim}},
       {"refile"},
       0,
       moved_two,
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP): n0call: left where it is: the callsign holds "
       "lower-case letters, which no query line gives: a run upper-cases them\n",
       {{"WP\\0L.WP", note + digit + low}, {"WP\\5L.WP", pat}, {"WP\\1C.WP", kim}}},
      {"L to S",
       "S",
       {{"WP\\5L.WP", pat}, {"WP\\1C.WP", kim}, {"WP\\0L.WP", digit}},
       {"refile"},
       0,
       moved_two,
       "",
       {{"WP\\0L.WP", digit + pat}, {"WP\\0C.WP", kim}}},
      {"the entry a run answers stays; one in a file a run never reads is named",
       "S",
       {{"WP\\0F.WP", "C~Q4GHI N~Wrongfile\r\n"}, {"WP\\0I.WP", "C~Q4GHI Q~Q0BBS N~Claus\r\n"}},
       {"refile"},
       0,
       "nothing to move\n",
       "kolpar-wp: Q4GHI in WP\\0F.WP is never answered: left where it is; the one in WP\\0I.WP "
       "kept\n",
       {{"WP\\0F.WP", "C~Q4GHI N~Wrongfile\r\n"}, {"WP\\0I.WP", "C~Q4GHI Q~Q0BBS N~Claus\r\n"}}},
      {"an answered entry beside a wrong one of its file and a second line there",
       "L",
       {{"WP\\0L.WP", pat + "C~N0CALL N~Second\r\n" + kim}, {"WP\\5L.WP", "C~N0CALL N~Kept\r\n"}},
       {"refile"},
       0,
       "moved 1 entry from 1 file into 1 file\n",
       "kolpar-wp: N0CALL in WP\\0L.WP is never answered: left where it is; the one in WP\\5L.WP "
       "kept\n"
       "kolpar-wp: N0CALL in WP\\0L.WP is never answered: left where it is; the one in WP\\5L.WP "
       "kept\n",
       {{"WP\\0L.WP", pat + "C~N0CALL N~Second\r\n"},
        {"WP\\5L.WP", "C~N0CALL N~Kept\r\n"},
        {"WP\\1C.WP", kim}}},
      {"after ;WP_FILE_TYPE changed: the first in file-name order moves, the others are named",
       "L",
       {{"WP\\2L.WP", other}, {"WP\\0L.WP", pat}},
       {"refile"},
       0,
       "moved 1 entry from 1 file into 1 file\n",
       "kolpar-wp: N0CALL in WP\\2L.WP is never answered: left where it is; the one in WP\\0L.WP "
       "moved into WP\\5L.WP\n",
       {{"WP\\2L.WP", other}, {"WP\\5L.WP", pat}}},
      {"-n shows the same and writes nothing",
       "L",
       {{"WP\\2L.WP", other}, {"WP\\0L.WP", pat}},
       {"refile", "-n"},
       0,
       "WP\\0L.WP: - " + pat.substr(0, pat.size() - 2) + "\nWP\\5L.WP: + " +
           pat.substr(0, pat.size() - 2) +
           "\nwould move 1 entry from 1 file into 1 file; nothing written\n",
       "kolpar-wp: N0CALL in WP\\2L.WP is never answered: left where it is; the one in WP\\0L.WP "
       "moved into WP\\5L.WP\n",
       {{"WP\\2L.WP", other}, {"WP\\0L.WP", pat}}},
      {"a move that was stopped: the copy of the answered entry left behind is taken out",
       "L",
       {{"WP\\0C.WP", kim + note}, {"WP\\1C.WP", kim}},
       {"refile"},
       0,
       "took out 1 copy of an entry already in its file from 1 file\n",
       "",
       {{"WP\\0C.WP", note}, {"WP\\1C.WP", kim}}},
      {"a ring: each file takes in what the other loses",
       "L",
       {{"WP\\0L.WP", pat}, {"WP\\5L.WP", digit + note}},
       {"refile"},
       0,
       moved_two,
       "",
       {{"WP\\0L.WP", digit}, {"WP\\5L.WP", note + pat}}},
      {"a last line without its line end",
       "L",
       {{"WP\\0L.WP", "C~N0CALL N~Pat"}},
       {"refile"},
       0,
       "moved 1 entry from 1 file into 1 file\n",
       "",
       {{"WP\\5L.WP", "C~N0CALL N~Pat\r\n"}}},
      {"nothing to move",
       "S",
       {{"WP\\0L.WP", pat + low}},
       {"refile"},
       0,
       "every entry is in the file a run looks in for it: nothing to move\n",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP): n0call: left where it is: the callsign holds "
       "lower-case letters, which no query line gives: a run upper-cases them\n",
       {{"WP\\0L.WP", pat + low}}},
      {"a file that would pass 32767 bytes",
       "S",
       {{"WP\\0L.WP", filler + "\r\n"}, {"WP\\5L.WP", pat}, {"WP\\1C.WP", kim}},
       {"refile"},
       1,
       "",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP) would be 32768 bytes: a run reads WP files of at "
       "most 32767 bytes\n"
       "kolpar-wp: with ;WP_FILE_TYPE=S all callsigns of one last character share one file; "
       "type L spreads the same entries over up to ten files by the second-to-last character: "
       "set ;WP_FILE_TYPE=L in PARMS.BB, then run kolpar-wp refile\n"
       "kolpar-wp: nothing moved: 1 file would be too big for a run\n",
       {{"WP\\0L.WP", filler + "\r\n"}, {"WP\\5L.WP", pat}, {"WP\\1C.WP", kim}}},
      {"a ring of files each too full to take its new entry in first",
       "L",
       {{"WP\\0L.WP", filled(pat, 32760)}, {"WP\\5L.WP", filled(digit, 32730)}},
       {"refile"},
       1,
       "",
       "kolpar-wp: WP\\0L.WP (/bbs/WP/0L.WP) would be 32777 bytes: a run reads WP files of at "
       "most 32767 bytes\n"
       "kolpar-wp: nothing moved: 1 file would be too big for a run\n",
       {{"WP\\0L.WP", filled(pat, 32760)}, {"WP\\5L.WP", filled(digit, 32730)}}},
  });
}

// The WP files among the files, without the temporaries a stop may leave.
FileMap wp_only(const FileMap& files) {
  FileMap out;
  for (const auto& [name, bytes] : files) {
    // The names kept have the form WP\0L.WP: eight characters with the extension at position 5.
    // The length is tested first because compare throws when the position lies past the end of a
    // shorter name.
    if (name.size() == 8 && name.compare(5, 3, ".WP") == 0) out[name] = bytes;
  }
  return out;
}

// Stops a fresh refile at its first operation, then at its second, and so on until one runs to its
// end. After each stop it checks what is left and lets a second refile finish from there.
TEST(WpRefile, AStopAtAnyOperationLeavesEveryEntryWhereItWasOrWhereItGoes) {
  // The ring takes three writes for two files: 0L with digit added and pat still in it, then 5L
  // without digit and with pat, then 0L without pat. Stops therefore also fall while a file holds
  // both its leaving and its new entry.
  const struct {
    const char* what;
    std::string type;
    FileMap before;
    // Each entry line with the file it leaves and the file it goes to.
    std::vector<std::vector<std::string>> moves;
  } cases[] = {
      {"S to L",
       "L",
       {{"WP\\0L.WP", note + pat + digit}, {"WP\\0C.WP", kim}},
       {{pat, "WP\\0L.WP", "WP\\5L.WP"}, {kim, "WP\\0C.WP", "WP\\1C.WP"}}},
      {"a ring",
       "L",
       {{"WP\\0L.WP", pat + note}, {"WP\\5L.WP", digit}},
       {{pat, "WP\\0L.WP", "WP\\5L.WP"}, {digit, "WP\\5L.WP", "WP\\0L.WP"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles whole;
    set_up(whole, c.type, c.before);
    // An assertion that ends the test, since the loop below ends only on a run with status 0: were
    // refile to refuse these files, it would go on for ever.
    ASSERT_EQ(run(whole, {"refile"}).status, 0);
    const FileMap done = wp_only(wp_files(whole));
    bool finished = false;
    // The count of operations need not be known: the first n past the last operation lets the run
    // finish, and that finished state goes through the same checks once more.
    for (std::size_t n = 1; !finished; ++n) {
      SCOPED_TRACE(n);
      // Built anew for each n, so that the run repeats the same operations up to the one it stops
      // at.
      MemoryFiles stopped;
      set_up(stopped, c.type, c.before);
      stopped.stop_at(n);
      try {
        // A stop leaves by the exception before the assignment, so finished stays false and the
        // next n is tried.
        finished = run(stopped, {"refile"}).status == 0;
      } catch (const Stopped&) {
      }
      const FileMap left = wp_only(wp_files(stopped));
      for (const auto& move : c.moves) {
        const auto holds = [&](const std::string& file) {
          const auto at = left.find(file);
          // The search is for the whole line with its line end, so an entry cut short does not
          // count as held; nor does one in a file that is absent.
          return at != left.end() && at->second.find(move[0]) != std::string::npos;
        };
        // Both may hold it, as the destination is written before the source loses the line. Were
        // the source written first, a stop between the two writes would fail here.
        EXPECT_TRUE(holds(move[1]) || holds(move[2])) << move[0];
      }
      // The limit holds for what stands between two writes too, since a run may read the files as
      // a stop left them.
      for (const auto& [name, bytes] : left) EXPECT_LT(bytes.size(), 32768u) << name;
      MemoryFiles again;
      // Starts from the WP files alone, with no stop set.
      set_up(again, c.type, left);
      EXPECT_EQ(run(again, {"refile"}).status, 0);
      // If 5L already holds pat and 0L still does, the second refile finds the answered entry in
      // 5L and takes the identical line out of 0L as a copy. Without that rule pat would stay in
      // 0L as a stray and the result would differ from the unbroken run.
      EXPECT_EQ(wp_only(wp_files(again)), done);
    }
  }
}

}  // namespace
}  // namespace kolpar
