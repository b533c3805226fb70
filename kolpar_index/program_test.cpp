// kolpar-index, started as the sysop starts it: its options, the listing of a file found through
// a DOS name, a drive or letter case, its partial last record, and files it cannot open. It
// never creates or changes a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "platform/test_support.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::write_file;

// What it says, with the scratch directory written as SCRATCH/.
std::string normalised(std::string text, const std::string& scratch) {
  for (std::size_t at = text.find(scratch); at != std::string::npos; at = text.find(scratch, at)) {
    text.replace(at, scratch.size(), "SCRATCH/");
  }
  return text;
}

TEST(IndexProgram, ListsWhatItCanOpenAndTouchesNoFile) {
  testing::ScratchDir dir;
  testing::make_directory("drive/msg");
  write_file("PARMS.BB", testing::default_parms());
  testing::Message request{78, "WP", "Q0BBS", "Q1ABC", "I N0CALL"};
  write_file("drive/msg/mail.idx", testing::record_bytes(testing::Message{1}) +
                                       testing::record_bytes(request) + std::string(30, 'x'));
  const std::string listing =
      "#1 type B status 0 size 0 to WP@. from Q1ABC@Q0OTHR.#NRW.DEU.EU bid  subject \"\"\n"
      "#78 type B status 0 size 0 to WP@Q0BBS. from Q1ABC@Q0OTHR.#NRW.DEU.EU bid  subject "
      "\"I N0CALL\"\n"
      "30 bytes of a partial last record ignored\n";
  // The edges of what is shown as it is: 31 and 127 as \xNN, the blank and "~" as they are,
  // and "\" as \x5C, so that every \ of a listing starts a \xNN.
  write_file("odd.idx",
             testing::record_bytes(testing::Message{1}) +
                 testing::record_bytes(testing::Message{79, "WP", "", "Q1ABC", "\x1f \x7e\x7f\\"}));
  const std::string odd =
      "#1 type B status 0 size 0 to WP@. from Q1ABC@Q0OTHR.#NRW.DEU.EU bid  subject \"\"\n"
      "#79 type B status 0 size 0 to WP@. from Q1ABC@Q0OTHR.#NRW.DEU.EU bid  subject "
      "\"\\x1F ~\\x7F\\x5C\"\n";
  const std::string drive = "KOLPAR_DRIVE_C=" + dir.path() + "drive";
  const std::string index = "kolpar-index: ";

  const std::string usage = testing::run_binary(KOLPAR_INDEX_BINARY, "--help").out;
  EXPECT_EQ(usage.rfind("Usage: kolpar-index INDEX-FILE\n", 0), 0u) << usage;
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  struct Case {
    std::string arguments;
    std::string environment;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"--help", "", 0, usage, ""},
      {"-h", "", 0, usage, ""},
      {"--version", "", 0, "kolpar-index V2.12Ha\n", ""},
      {"-V", "", 0, "kolpar-index V2.12Ha\n", ""},
      {"--versio", "", 2, "", index + "unknown option --versio (try --help)\n"},
      {"-x", "", 2, "", index + "unknown option -x (try --help)\n"},
      {"", "", 2, "", usage},
      {"drive/msg/mail.idx PARMS.BB", "", 2, "", usage},
      {"drive/msg/mail.idx", "", 0, listing, ""},
      {"odd.idx", "", 0, odd, ""},
      {"'DRIVE\\MSG\\MAIL.IDX'", "", 0, listing, ""},
      {"'C:\\MSG\\MAIL.IDX'", drive, 0, listing, ""},
      {"PARMS.BB", "", 0,
       std::to_string(testing::default_parms().size()) +
           " bytes of a partial last record ignored\n",
       ""},
      {"NOSUCH.IDX", "", 1, "",
       index + "cannot open NOSUCH.IDX (SCRATCH/NOSUCH.IDX): No such file or directory\n"},
      {"'DRIVE\\MSG\\NOSUCH.IDX'", "", 1, "",
       index + "cannot open DRIVE\\MSG\\NOSUCH.IDX (SCRATCH/drive/msg/NOSUCH.IDX): No such file or "
               "directory\n"},
      {"'NODIR\\MAIL.IDX'", "", 1, "",
       index + "cannot open NODIR\\MAIL.IDX (SCRATCH/NODIR/MAIL.IDX): No such file or directory\n"},
      {"'C:\\MSG\\MAIL.IDX'", "", 1, "",
       index +
           "cannot open C:\\MSG\\MAIL.IDX: the drive C: has no root (KOLPAR_DRIVE_C is not set)\n"},
      {"drive", "", 1, "", index + "cannot open drive (SCRATCH/drive): Is a directory\n"},
      {dir.path() + "NOSUCH.IDX", "", 1, "",
       index + "cannot open SCRATCH/NOSUCH.IDX: No such file or directory\n"},
  };
  // A file that gives fewer bytes than its size (sysfs says 4096 of every file) fails at the
  // first record it cannot read whole, and lists nothing of what the buffer held before.
  const std::string sysfs = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (std::filesystem::exists(sysfs) && std::filesystem::file_size(sysfs) >= 272) {
    const testing::Outcome o = testing::run_binary(KOLPAR_INDEX_BINARY, sysfs);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, index + "cannot read " + sysfs + ": read past the end of the file\n");
  }
  const auto before = testing::directory_contents();
  for (const Case& c : cases) {
    SCOPED_TRACE("arguments " + c.arguments);
    const testing::Outcome o = testing::run_binary(KOLPAR_INDEX_BINARY, c.arguments, c.environment);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(normalised(o.err, dir.path()), c.err);
    EXPECT_EQ(testing::directory_contents(), before);
  }
}

// A file the user may not read is named with Linux's reason, and nothing else is said.
TEST(IndexProgram, AFileThatMayNotBeReadIsNamedWithTheReason) {
  testing::ScratchDir dir;
  testing::make_directory("msg");
  write_file("msg/mail.idx", testing::record_bytes(testing::Message{1}));
  std::filesystem::permissions("msg/mail.idx", std::filesystem::perms::none);
  std::filesystem::permissions(".", std::filesystem::perms(0755));
  std::filesystem::permissions("msg", std::filesystem::perms(0755));
  const std::optional<testing::Outcome> o =
      testing::run_binary_unprivileged(KOLPAR_INDEX_BINARY, "'MSG\\MAIL.IDX'");
  if (!o) GTEST_SKIP() << "no user without privileges to run it as";
  EXPECT_EQ(o->status, 1);
  EXPECT_EQ(o->out, "");
  EXPECT_EQ(normalised(o->err, dir.path()),
            "kolpar-index: cannot open MSG\\MAIL.IDX (SCRATCH/msg/mail.idx): Permission denied\n");
}

}  // namespace
}  // namespace kolpar
