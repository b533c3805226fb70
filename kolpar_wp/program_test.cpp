// kolpar-wp started as the sysop starts it, beside kolpar in one BBS directory: an entry it
// adds is the answer of the next run, and it keeps out of a run's way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

using testing::crlf_lines;
using testing::read_file;
using testing::write_file;

// Starts the built programs through the shell inside a scratch directory laid out as a BBS, then
// checks the exit status, both output streams and the files left behind. A ScratchDir has to exist
// before write_bbs or a program runs, since the paths here are relative to the current directory.
// Within a test the commands build on each other: what one files in WP, a later one shows, exports
// or removes. The test of failing setups starts the program through testing::run_binary instead,
// and gets a testing::Outcome, which is another type than the one declared here.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program in the current directory; its output goes to files outside it.
Outcome run_program(const std::string& program, const std::string& arguments) {
  // In a directory /tmp/abc the base is ../abc, so the streams go to ../abc.out and ../abc.err.
  // Inside the directory they would turn up in what the tests look at, and the directory's own
  // name keeps two scratch directories beside each other apart.
  const std::string base = "../" + std::filesystem::current_path().filename().string();
  // The shell splits the arguments, so a value with a space needs its own quotes, as 'Sample town'
  // has. With /dev/null as input, a program that reads standard input meets its end at once
  // instead of waiting for a terminal.
  const std::string command =
      program + " " + arguments + " >" + base + ".out 2>" + base + ".err </dev/null";
  // The result is a wait status, not the exit code: WEXITSTATUS takes the code out, and -1, which
  // no exit code can equal, marks a shell that did not exit normally.
  const int raw = std::system(command.c_str());
  Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(base + ".out"),
            read_file(base + ".err")};
  std::filesystem::remove(base + ".out");
  std::filesystem::remove(base + ".err");
  return o;
}

Outcome kolpar_wp(const std::string& arguments) {
  return run_program(KOLPAR_WP_BINARY, arguments);
}

// A BBS directory in a scratch directory with one request for each callsign.
void write_bbs(const std::string& type) {
  // The type line goes in front of the default lines; the conversion test at the end compares the
  // whole file with just this layout.
  write_file("PARMS.BB", ";WP_FILE_TYPE=" + type + "\r\n" + testing::default_parms());
  testing::make_directory("WP");
  testing::make_directory("MSG");
  // Records 77 and 78 belong to the two message files written below; record 1 gets no file here.
  write_file("MSG/MAIL.IDX", testing::record_bytes(testing::Message{1}) +
                                 testing::record_bytes(testing::Message{77}) +
                                 testing::record_bytes(testing::Message{78}));
  // The tests add N0CALL and leave Q1AML out, so a single run has both a callsign it finds and one
  // it does not.
  write_file("MSG/BB77.MSG", crlf_lines({"N0CALL"}));
  write_file("MSG/BB78.MSG", crlf_lines({"Q1AML"}));
}

TEST(WpProgram, ARunAnswersWithExactlyTheBlockThatShowPrinted) {
  const std::string head = "\r\nThe information you requested is \r\n";
  const std::string tail = "\r\nKolpar V2.12Ha Wpage server for Linux \r\n\r\n";
  for (const std::string type : {"S", "L"}) {
    SCOPED_TRACE(type);
    testing::ScratchDir dir;
    write_bbs(type);
    const Outcome added =
        kolpar_wp("add n0call --home Q0BBS --last-on 12/01/26 --name Pat --location 'Sample town'");
    EXPECT_EQ(added.status, 0) << added.err;
    // What it did goes to standard output; standard error stays for refusals and errors.
    EXPECT_EQ(added.out.rfind("N0CALL filed in WP\\", 0), 0u) << added.out;
    EXPECT_EQ(added.err, "");
    const Outcome found = kolpar_wp("show N0CALL");
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("Location   - Sample town\r\n"), std::string::npos);
    const Outcome missing = kolpar_wp("show Q1AML");
    EXPECT_EQ(missing.status, 1);

    const Outcome run = run_program(KOLPAR_BINARY, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file("MSG/BB77.MSG"), head + found.out + tail);
    EXPECT_EQ(read_file("MSG/BB78.MSG"), head + missing.out + tail);
  }
}

TEST(WpProgram, KeepsOutOfTheWayOfARunAndTouchesNothingForAMistypedCommand) {
  testing::ScratchDir dir;
  write_bbs("S");
  const Outcome mistyped = kolpar_wp("add N0CALL --nmae Pat");
  EXPECT_EQ(mistyped.status, 2);
  EXPECT_EQ(mistyped.err, "kolpar-wp: unknown option --nmae (try --help)\n");
  EXPECT_TRUE(std::filesystem::is_empty("WP"));

  write_file("new.txt", "N0CALL\tQ0BBS\n");
  EXPECT_EQ(kolpar_wp("import new.txt").status, 0);
  const std::string filed = "C~N0CALL Q~Q0BBS O~ E~ N~ Z~ L~\r\n";
  EXPECT_EQ(read_file("WP/0L.WP"), filed);

  // A run holds the WP directory: a change waits for nothing and writes nothing; reading the
  // database needs no lock.
  std::optional<testing::HeldRunLock> held("WP");
  write_file("more.txt", "N0CALL\tQ0HUB\n");
  for (const char* command :
       {"add N0CALL --name Pat", "remove N0CALL", "import more.txt", "expire", "refile"}) {
    const Outcome o = kolpar_wp(command);
    EXPECT_EQ(o.status, 75) << command;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kolpar-wp: WP\\ (" + std::filesystem::current_path().string() +
                         "/WP) is in use by Kolpar or kolpar-wp; try again later\n");
  }
  EXPECT_EQ(read_file("WP/0L.WP"), filed);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("WP"), {}), 2)
      << "0L.WP and the lock file";
  const struct {
    const char* command;
    const char* shows;
  } readers[] = {
      {"list", "N0CALL"}, {"show N0CALL", "N0CALL"}, {"export", "N0CALL"}, {"stats", "WP\\0L.WP"}};
  for (const auto& reader : readers) {
    const Outcome o = kolpar_wp(reader.command);
    EXPECT_EQ(o.status, 0) << reader.command << ": " << o.err;
    EXPECT_NE(o.out.find(reader.shows), std::string::npos) << reader.command;
  }
  // A dry run only reads.
  for (const char* command : {"add N0CALL --name Pat -n", "remove -n N0CALL", "import -n more.txt",
                              "expire -n", "refile -n"}) {
    const Outcome o = kolpar_wp(command);
    EXPECT_EQ(o.status, 0) << command << ": " << o.err;
  }
  const Outcome version = kolpar_wp("--version");
  EXPECT_EQ(version.status, 0) << "the version needs no lock";
  EXPECT_EQ(version.out, "kolpar-wp V2.12Ha\n");
  held.reset();

  EXPECT_EQ(kolpar_wp("remove N0CALL").status, 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("WP"), {}), 1)
      << "no temporary file is left behind, only the lock file";
  EXPECT_TRUE(testing::file_exists("WP/KOLPAR.LCK"));
}

// A WP file that is a link of another user's is never followed: the change replaces the link,
// says so on standard error, and leaves the file it points to alone.
TEST(WpProgram, AnotherUsersLinkAsAWpFileIsReplacedNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  testing::ScratchDir dir;
  write_bbs("S");
  write_file("SECRET", "root's own\n");
  ASSERT_EQ(symlink("../SECRET", "WP/0L.WP"), 0);
  ASSERT_EQ(lchown("WP/0L.WP", 65534, 65534), 0);
  const Outcome o = kolpar_wp("add N0CALL --name Pat");
  EXPECT_EQ(o.status, 0);
  const passwd* nobody = getpwuid(65534);
  EXPECT_EQ(o.err, "Kolpar: " + std::filesystem::current_path().string() +
                       "/WP/0L.WP: not followed: a link owned by " +
                       (nobody != nullptr ? nobody->pw_name : "65534") + "\n");
  EXPECT_EQ(o.out, "N0CALL filed in WP\\0L.WP (" + std::filesystem::current_path().string() +
                       "/WP/0L.WP)\n");
  EXPECT_EQ(read_file("SECRET"), "root's own\n");
  EXPECT_EQ(read_file("WP/0L.WP"), "C~N0CALL Q~ O~ E~ N~Pat Z~ L~\r\n");
}

// A WP file spelt in another case is the file a run reads: refile leaves its entries there.
TEST(WpProgram, RefileTakesAWpFileInAnotherCaseForTheOneARunReads) {
  testing::ScratchDir dir;
  write_bbs("L");
  const std::string entry = "C~N0CALL N~Pat\r\n";
  write_file("WP/5l.wp", entry);
  const Outcome o = kolpar_wp("refile");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "every entry is in the file a run looks in for it: nothing to move\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_file("WP/5l.wp"), entry);
  // No WP file beside it: only the lock file that the change's lock made.
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator("WP")) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"5l.wp", "KOLPAR.LCK"}));
}

// What it says, with the scratch directory written as SCRATCH/.
std::string normalised(std::string text, const std::string& scratch) {
  // The scratch path must end in a slash, as its replacement does: /tmp/abc/WP becomes SCRATCH/WP.
  // The search resumes at the replacement, so the path must not be empty or occur within it.
  for (std::size_t at = text.find(scratch); at != std::string::npos; at = text.find(scratch, at)) {
    text.replace(at, scratch.size(), "SCRATCH/");
  }
  return text;
}

// Every failing setup ends with status 1 and one line that names the file by its DOS name and
// its Linux path, with the reason in Linux's words, and leaves every file as it was.
TEST(WpProgram, AFailingSetupSaysWhichFileAndWhyInOneLine) {
  const std::string lf_parms = ";WP_FILE_TYPE=S\n;BBWPAG_DIR=WP\\\nBB_SIGN=Q0BBS\n";
  const struct {
    const char* what;
    std::function<void()> set_up;
    const char* arguments;
    bool unprivileged;  // a user that root's rights do not let through
    std::string err;
  } cases[] = {
      {"no PARMS.BB", [] {}, "add N0CALL", false,
       "kolpar-wp: cannot read PARMS.BB (SCRATCH/PARMS.BB): No such file or directory\n"},
      {"no WP directory", [] { write_file("PARMS.BB", testing::default_parms()); }, "add N0CALL",
       false, "kolpar-wp: cannot read WP\\0L.WP (SCRATCH/WP/0L.WP): No such file or directory\n"},
      {"no WP directory to list", [] { write_file("PARMS.BB", testing::default_parms()); }, "list",
       false, "kolpar-wp: cannot read WP\\ (SCRATCH/WP): No such file or directory\n"},
      {"a WP directory that may not be written",
       [] {
         write_bbs("S");
         std::filesystem::permissions(".", std::filesystem::perms(0755));
         std::filesystem::permissions("WP", std::filesystem::perms(0555));
       },
       "add N0CALL", true,
       "kolpar-wp: cannot write WP\\0L.WP (SCRATCH/WP/0L.WP): the directory SCRATCH/WP cannot "
       "be written: Permission denied; nothing changed\n"},
      {"an import file that is not there", [] { write_bbs("S"); }, "import nowhere.txt", false,
       "kolpar-wp: cannot open nowhere.txt: No such file or directory\n"},
      {"an import file that is a directory", [] { write_bbs("S"); }, "import MSG", false,
       "kolpar-wp: cannot read MSG: Is a directory\n"},
      {"PARMS.BB with LF line ends",
       [&] {
         write_file("PARMS.BB", lf_parms);
         testing::make_directory("WP");
       },
       "add N0CALL", false,
       "kolpar-wp: cannot find PARMS.BB (SCRATCH/PARMS.BB): line 1 ends in LF alone, where CR "
       "LF is needed: convert it with sed -i 's/\\r*$/\\r/' PARMS.BB, or unix2dos PARMS.BB\n"},
      {"parms.bb with LF line ends, listed",
       [&] {
         write_file("parms.bb", lf_parms);
         testing::make_directory("WP");
       },
       "list", false,
       "kolpar-wp: cannot find PARMS.BB (SCRATCH/parms.bb): line 1 ends in LF alone, where CR "
       "LF is needed: convert it with sed -i 's/\\r*$/\\r/' parms.bb, or unix2dos parms.bb\n"},
      {"PARMS.BB whose first line ends in LF alone",
       [&] {
         write_file("PARMS.BB", ";BBWPAG_DIR=WP\\\n" + testing::default_parms());
         testing::make_directory("WP");
       },
       "add N0CALL", false,
       "kolpar-wp: cannot find PARMS.BB (SCRATCH/PARMS.BB): line 1 ends in LF alone, where CR "
       "LF is needed: convert it with sed -i 's/\\r*$/\\r/' PARMS.BB, or unix2dos PARMS.BB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    c.set_up();
    const auto before = testing::directory_contents();
    const std::optional<testing::Outcome> o =
        c.unprivileged ? testing::run_binary_unprivileged(KOLPAR_WP_BINARY, c.arguments)
                       : testing::run_binary(KOLPAR_WP_BINARY, c.arguments);
    if (!o) {
      std::cout << "no user without privileges: " << c.what << " is not tried\n";
      continue;
    }
    EXPECT_EQ(o->status, 1);
    EXPECT_EQ(o->out, "");
    EXPECT_EQ(normalised(o->err, dir.path()), c.err);
    // The lock of a change is taken before the import file is read (here in the directory that
    // a PARMS.BB of LF line ends seems to name); its file stays.
    auto after = testing::directory_contents();
    std::erase_if(after, [](const auto& file) { return file.first.ends_with("/KOLPAR.LCK"); });
    EXPECT_EQ(after, before);
    if (std::filesystem::exists("WP")) {
      for (const auto& entry : std::filesystem::directory_iterator("WP")) {
        EXPECT_EQ(entry.path().filename(), "KOLPAR.LCK");
      }
    }
  }
}

// The conversion the refusal gives is one that works on any mix of line ends, and may be
// given twice.
TEST(WpProgram, APARMSBBConvertedAsTheRefusalSaysIsUsed) {
  testing::ScratchDir dir;
  write_bbs("S");
  std::string mixed = read_file("PARMS.BB");
  // Every other line end loses its CR.
  bool odd = false;
  for (std::size_t at = mixed.find("\r\n"); at != std::string::npos;
       at = mixed.find("\r\n", at + 1)) {
    if ((odd = !odd)) mixed.erase(at, 1);
  }
  write_file("PARMS.BB", mixed);
  EXPECT_EQ(kolpar_wp("add N0CALL").status, 1);
  ASSERT_EQ(std::system("sed -i 's/\\r*$/\\r/' PARMS.BB"), 0);
  ASSERT_EQ(std::system("sed -i 's/\\r*$/\\r/' PARMS.BB"), 0);
  EXPECT_EQ(read_file("PARMS.BB"), ";WP_FILE_TYPE=S\r\n" + testing::default_parms());
  const Outcome added = kolpar_wp("add N0CALL");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(read_file("WP/0L.WP"), "C~N0CALL Q~ O~ E~ N~ Z~ L~\r\n");
}

// send-updates takes every lock a run takes (it completes a run's journal and writes the forward
// file in the BBS directory); a dry run takes none. What it appends, the next run appends after.
TEST(WpProgram, SendUpdatesWaitsForEveryLockOfARunAndTheRunAppendsAfterIt) {
  testing::ScratchDir dir;
  write_bbs("S");
  ASSERT_EQ(kolpar_wp("add n0call --home Q0BBS --last-on 11/30/26 --name Pat").status, 0);
  const std::string message =
      "SP WP @ Q0HUB.#NRW < Q0BBS\r\nWP Update\r\n"
      "On 261130 N0CALL/Q0BBS @ Q0BBS.#NRW.DEU.EU zip ? Pat ?\r\n/EX\r\n";
  for (const char* directory : {".", "WP", "MSG"}) {
    const testing::HeldRunLock held(directory);
    const Outcome o = kolpar_wp("send-updates");
    EXPECT_EQ(o.status, 75) << directory;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("is in use by Kolpar or kolpar-wp; try again later"), std::string::npos)
        << o.err;
    EXPECT_FALSE(testing::file_exists("CONTINUE.OUT"));
    const Outcome dry = kolpar_wp("send-updates -n");
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out.substr(0, message.size()), message);
  }
  const Outcome sent = kolpar_wp("send-updates");
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "sent 1 line in 1 message to Q0HUB.#NRW\n");
  EXPECT_EQ(read_file("CONTINUE.OUT"), message);
  EXPECT_TRUE(testing::file_exists("WP/UPDATES.WPS"));
  EXPECT_FALSE(testing::file_exists("KOLPAR.JNL"));
  EXPECT_EQ(kolpar_wp("send-updates").out.rfind("nothing to send", 0), 0U);

  // The run forwards Q1AML, which the database lacks, behind the update message.
  const Outcome run = run_program(KOLPAR_BINARY, "");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string forward = read_file("CONTINUE.OUT");
  EXPECT_EQ(forward.substr(0, message.size()), message);
  EXPECT_NE(forward.find("Q1AML", message.size()), std::string::npos) << forward;
}

}  // namespace
}  // namespace kolpar
