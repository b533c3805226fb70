// DOS name mapping, folding and patterns, as pure functions.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "core/failure.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using kolpar::testing::failure_code;

// Checks name mapping, letter folding, pattern matching and the reading of drive variables,
// without touching a file. The table tests loop over their cases under a trace that names the
// case, so a failed expectation points at its row and the later rows still run. The environment
// test changes variables of the whole process instead, and removes the ones it set before it
// checks anything.
TEST(LinuxPath, MapsSeparatorsAndDrivesAndRefusesInvalidNames) {
  // C has a plain root, D one with a trailing slash, E the root of the file system and G an empty
  // one. F and Z are left out, so they must fail just as G does.
  const DriveRoots drives = {{'C', "/srv/bbs"}, {'D', "/data/"}, {'E', "/"}, {'G', ""}};
  struct Case {
    Text name;
    bool pattern;
    std::string expected;  // empty when the mapping fails
    int code;
  };
  const Case cases[] = {
      {"PARMS.BB", false, "PARMS.BB", 0},
      {"BB\\MSG\\BB12.MSG", false, "BB/MSG/BB12.MSG", 0},
      {"\\BB\\X", false, "/BB/X", 0},
      {"/tmp/x\\y", false, "/tmp/x/y", 0},
      {"C:\\BB\\MSGS", false, "/srv/bbs/BB/MSGS", 0},
      {"C:MSGS", false, "/srv/bbs/MSGS", 0},
      {"c:\\bb", false, "/srv/bbs/bb", 0},
      {"C:", false, "/srv/bbs", 0},
      {"C:\\", false, "/srv/bbs/", 0},
      {"D:\\X", false, "/data/X", 0},
      {"D:X", false, "/data/X", 0},
      {"E:\\X", false, "/X", 0},
      {"E:X", false, "/X", 0},
      {"1:X", false, "1:X", 0},
      {"WP\\*.WP", true, "WP/*.WP", 0},
      {"C:*.WP", true, "/srv/bbs/*.WP", 0},
      {"C:\\WP\\B?.WP", true, "/srv/bbs/WP/B?.WP", 0},
      {"F:\\X", false, "", failure::path_not_found},
      {"Z:X", false, "", failure::path_not_found},
      {"G:\\X", false, "", failure::path_not_found},
      {"A*.WP", false, "", failure::bad_file_name},
      {"WP\\?X", false, "", failure::bad_file_name},
      {"C:*.WP", false, "", failure::bad_file_name},
      {"W*\\X", true, "", failure::bad_file_name},
      {"C:\\W?\\X", true, "", failure::bad_file_name},
      {Text("X\0Y", 3), false, "", failure::bad_file_name},
      {Text("*\0", 2), true, "", failure::bad_file_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.pattern ? " (pattern)" : ""));
    std::string got;
    // The result is assigned inside the call, so a mapping that throws leaves it empty, as the
    // failing rows expect.
    EXPECT_EQ(failure_code([&] { got = linux_path(c.name, drives, c.pattern); }), c.code);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SameFolded, FoldsTheLettersAToZOnly) {
  struct Case {
    std::string a, b;
    bool expected;
  };
  // "[" and "{", "@" and "`", 0xC9 and 0xE9 differ by 0x20 just as "A" and "a" do, so these pairs
  // catch folding that reaches beyond the letters.
  const Case cases[] = {
      {"LAST.WPS", "last.wps", true}, {"Z", "z", true},  {"ABC", "ABD", false},
      {"AB", "ABC", false},           {"[", "{", false}, {"@", "`", false},
      {"\xC9", "\xE9", false},        {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(same_folded(c.a, c.b), c.expected);
  }
}

TEST(PatternMatches, TakesDosWildcards) {
  struct Case {
    std::string pattern, name;
    bool expected;
  };
  // "A*C" on "ACBC" makes the star go back after an early match of "C"; "*.*" on "README" needs
  // the second try without ".*".
  const Case cases[] = {
      {"*.WP", "A.WP", true},         {"*.WP", "a.wp", true},
      {"*.WP", "A.WPX", false},       {"*.WP", "X.WP.BAK", false},
      {"?.WP", "AB.WP", false},       {"B?12.MSG", "BB12.MSG", true},
      {"B?12.MSG", "B12.MSG", false}, {"*.*", "README", true},
      {"*.*", "A.B", true},           {"BB*.*", "BB12", true},
      {"BB*.*", "XB12", false},       {"*", "ANYTHING", true},
      {"A*B*C", "AxxBxxC", true},     {"A*B*C", "AxxBxxD", false},
      {"A*C", "ACBC", true},          {"[", "{", false},
      {"\xC9", "\xE9", false},        {"LAST.WPS", "last.wps", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.name);
    EXPECT_EQ(pattern_matches(c.pattern, c.name), c.expected);
  }
}

TEST(DriveRootsFromEnvironment, ReadsTheDriveVariablesAndSkipsEmptyOnes) {
  ::setenv("KOLPAR_DRIVE_C", "/srv/bbs", 1);
  ::setenv("KOLPAR_DRIVE_Q", "", 1);
  ::setenv("KOLPAR_DRIVE_c", "/lower", 1);  // the letter of the variable is upper case
  ::unsetenv("KOLPAR_DRIVE_D");
  // The map holds its own strings, so the variables can go before the checks; an ASSERT that
  // returns early would otherwise leave them set.
  DriveRoots drives = drive_roots_from_environment();
  ::unsetenv("KOLPAR_DRIVE_C");
  ::unsetenv("KOLPAR_DRIVE_Q");
  ::unsetenv("KOLPAR_DRIVE_c");
  // This has to end the test on failure, because drives['C'] below would insert an empty root for
  // a missing drive.
  ASSERT_EQ(drives.count('C'), 1u);
  EXPECT_EQ(drives['C'], "/srv/bbs");
  EXPECT_EQ(drives.count('Q'), 0u);
  EXPECT_EQ(drives.count('D'), 0u);
  EXPECT_EQ(drives.count('c'), 0u);
}

}  // namespace
}  // namespace kolpar
