// Hostile setups on real files: whatever another user plants in the BBS's directories, a run
// writes no file outside them, follows no link of another user's and ends as it should.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "run/driver.h"
#include "run/run_fixture_test_support.h"

namespace kolpar {
namespace {

namespace fs = std::filesystem;
using testing::Bbs;
using testing::crlf_lines;
using testing::default_parms;
using testing::Message;
using testing::read_file;
using testing::write_file;

constexpr uid_t other_user = 65534;
const std::string secret = "root only\r\n";

// Everything under OUTSIDE/, which no run may touch.
std::map<std::string, std::string> outside() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator("OUTSIDE")) {
    files[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path().string()) : "";
  }
  return files;
}

// Two requests, and a file outside the BBS's directories that a planted name points at; then a
// case's setup planted. Gives what OUTSIDE/ holds before the run.
std::map<std::string, std::string> fill_and_plant(Bbs& bbs, const std::function<void()>& plant) {
  bbs.put("PARMS.BB", default_parms());
  bbs.put("WP\\LAST.WPS", " 100\r\n");
  bbs.put("WP\\0L.WP", crlf_lines({"C~N0CALL Q~Q0BBS N~Pat"}));
  bbs.index({Message{101}, Message{102}});
  bbs.text(101, crlf_lines({"N0CALL"}));
  bbs.text(102, crlf_lines({"Q2XYZ"}));
  fs::create_directories("OUTSIDE");
  write_file("OUTSIDE/secret", secret);
  ::chmod("OUTSIDE/secret", 0600);
  plant();
  return outside();
}

// A directory outside the scratch tree, removed with everything in it when the test ends.
struct RemovedAtEnd {
  explicit RemovedAtEnd(std::string path_) : path(std::move(path_)) {}
  ~RemovedAtEnd() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  std::string path;
};

void link_of(const std::string& target, const std::string& name, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
  ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0) << name;
}

// A journal that is not the run's own regular file is never replayed, whatever it is: the run
// ends through its error report, answers nothing, and follows nothing.
TEST(Hostile, AJournalThatIsNotTheRunsOwnIsNeverReplayed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's files";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* why;
  };
  const Case cases[] = {
      {"another user's file",
       [] {
         write_file("KOLPAR.JNL", "KOLPAR JOURNAL 2\r\n");
         ASSERT_EQ(::chown("KOLPAR.JNL", other_user, other_user), 0);
       },
       "it is owned by another user"},
      {"a sparse file of 4 GiB",
       [] {
         write_file("KOLPAR.JNL", "");
         ::chmod("KOLPAR.JNL", 0600);
         ASSERT_EQ(::truncate("KOLPAR.JNL", off_t{4} << 30), 0);
       },
       "it is larger than any journal a run makes"},
      {"another user's link to a file outside",
       [] { link_of("OUTSIDE/secret", "KOLPAR.JNL", other_user); }, "it is not a regular file"},
      {"another user's dangling link", [] { link_of("OUTSIDE/created", "KOLPAR.JNL", other_user); },
       "it is not a regular file"},
      {"the run's own link", [] { link_of("OUTSIDE/secret", "KOLPAR.JNL", ::geteuid()); },
       "it is not a regular file"},
      {"a directory", [] { fs::create_directory("KOLPAR.JNL"); }, "it is not a regular file"},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("KOLPAR.JNL", 0600), 0); }, "it is not a regular file"},
      {"writable by others",
       [] {
         write_file("KOLPAR.JNL", "KOLPAR JOURNAL 2\r\n");
         ::chmod("KOLPAR.JNL", 0606);
       },
       "it is writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(Bbs::Disk::scratch);
    const auto before = fill_and_plant(bbs, c.plant);
    const std::string index = read_file("MSG/MAIL.IDX");
    bbs.run();
    EXPECT_EQ(trim_right(bbs.screen.row_text(25)), "*** Kolpar *** ERROR # > 75 Message # >");
    EXPECT_EQ(bbs.errors.str(), "Kolpar: error 75: KOLPAR.JNL (" + fs::current_path().string() +
                                    "/KOLPAR.JNL): not replayed: " + std::string(c.why) +
                                    "; look at it, then remove it\n");
    EXPECT_EQ(outside(), before);
    EXPECT_EQ(read_file("MSG/MAIL.IDX"), index) << "nothing is answered";
    struct stat st {};
    EXPECT_EQ(::lstat("KOLPAR.JNL", &st), 0) << "the journal is left for the sysop";
  }
}

// A link of another user's standing as a request's text or as LAST.WPS is never followed: the
// request is left unanswered, LAST.WPS counts as missing and the link itself gives way to a
// regular file. The same links of the run's own user are followed.
TEST(Hostile, OnlyTheSysopsOwnLinksAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's links";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<void(Bbs&)> check;
    const char* warnings;
  };
  std::vector<Case> cases = {
      {"another user's link as a request's text",
       [] {
         fs::remove("MSG/BB101.MSG");
         link_of("../OUTSIDE/secret", "MSG/BB101.MSG", other_user);
       },
       [](Bbs& bbs) {
         EXPECT_EQ(bbs.record(2)[2], 'B') << "101 is not answered";
         EXPECT_EQ(bbs.record(3)[2], 'P') << "102 is";
         EXPECT_TRUE(fs::is_symlink("MSG/BB101.MSG"));
       },
       "Kolpar: message 101 from Q1ABC not answered: its text is a link owned by another user\n"},
      {"another user's dangling link as a request's text",
       [] {
         fs::remove("MSG/BB101.MSG");
         link_of("../OUTSIDE/created", "MSG/BB101.MSG", other_user);
       },
       [](Bbs& bbs) { EXPECT_EQ(bbs.record(2)[2], 'B'); },
       "Kolpar: message 101 from Q1ABC not answered: its text is a link owned by another user\n"},
      {"another user's link as LAST.WPS: missing, and replaced by a file of its own",
       [] {
         fs::remove("WP/LAST.WPS");
         link_of("../OUTSIDE/secret", "WP/LAST.WPS", other_user);
       },
       [](Bbs& bbs) {
         EXPECT_FALSE(fs::is_symlink("WP/LAST.WPS"));
         EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 102\r\n");
       },
       nullptr},
      {"another user's dangling link as LAST.WPS",
       [] {
         fs::remove("WP/LAST.WPS");
         link_of("../OUTSIDE/created", "WP/LAST.WPS", other_user);
       },
       [](Bbs& bbs) { EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 102\r\n"); }, nullptr},
      {"the run's own link as a request's text: the reply goes where it leads",
       [] {
         fs::rename("MSG/BB101.MSG", "OUTSIDE/BB101.MSG");
         link_of("../OUTSIDE/BB101.MSG", "MSG/BB101.MSG", ::geteuid());
       },
       [](Bbs& bbs) {
         EXPECT_TRUE(fs::is_symlink("MSG/BB101.MSG"));
         EXPECT_NE(read_file("OUTSIDE/BB101.MSG").find("N0CALL"), std::string::npos);
         EXPECT_NE(read_file("OUTSIDE/BB101.MSG").find("information you requested"),
                   std::string::npos);
         EXPECT_EQ(bbs.record(2)[2], 'P');
       },
       ""},
  };
  // The run's own link as LAST.WPS to a file on another file system, where nothing can be
  // renamed over it: the file is written through the link, in place.
  struct stat here {};
  struct stat shm {};
  char other[] = "/dev/shm/kolpar-last-XXXXXX";
  const bool second_file_system = ::stat(".", &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
                                  here.st_dev != shm.st_dev && ::mkdtemp(other) != nullptr;
  // Removed however the test ends, a failed assertion included.
  const RemovedAtEnd made(second_file_system ? other : "");
  const std::string elsewhere = std::string(other) + "/LAST.WPS";
  ino_t inode = 0;
  if (second_file_system) {
    cases.push_back(
        {"the run's own link as LAST.WPS to another file system: written through, in place",
         [&] {
           write_file(elsewhere, " 100\r\n");
           struct stat st {};
           ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
           inode = st.st_ino;
           fs::remove("WP/LAST.WPS");
           link_of(elsewhere, "WP/LAST.WPS", ::geteuid());
         },
         [&](Bbs&) {
           EXPECT_TRUE(fs::is_symlink("WP/LAST.WPS"));
           EXPECT_EQ(read_file(elsewhere), " 102\r\n");
           struct stat st {};
           ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
           EXPECT_EQ(st.st_ino, inode) << "the file itself, not one renamed over it";
           EXPECT_EQ(std::distance(fs::directory_iterator(other), {}), 1) << "no temporary";
         },
         ""});
  } else {
    std::cout << "no second file system at /dev/shm: LAST.WPS through a link to one not tried\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(Bbs::Disk::scratch);
    const auto before = fill_and_plant(bbs, c.plant);
    EXPECT_EQ(bbs.run(), 0);
    EXPECT_EQ(trim_right(bbs.screen.row_text(25)), "") << "no error report";
    if (c.warnings != nullptr) {
      EXPECT_EQ(bbs.errors.str(), c.warnings);
    }
    auto after = outside();
    // The run's own link leads to a file outside that it may write.
    after.erase("OUTSIDE/BB101.MSG");
    auto expected = before;
    expected.erase("OUTSIDE/BB101.MSG");
    EXPECT_EQ(after, expected);
    EXPECT_FALSE(fs::exists("OUTSIDE/created"));
    c.check(bbs);
  }
}

// Whatever stands under a request's text, anybody who may write the message directory can put
// it there: no such text stops the server. The request is left unanswered with a warning, the
// rest are answered, and so is every request of the next run; nothing is read through it or
// written over it, and a file it is a second name of is quoted nowhere.
TEST(Hostile, NoTextStopsTheServer) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string why;  // after the text's name and path
    bool needs_root;
  };
  const Case cases[] = {
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("MSG/BB101.MSG", 0666), 0); }, "is a FIFO", false},
      {"a directory", [] { fs::create_directory("MSG/BB101.MSG"); }, "is a directory", false},
      {"a socket",
       [] {
         const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(listener, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "MSG/BB101.MSG");
         ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                   0);
         ::close(listener);
       },
       "is not a regular file", false},
      {"a sparse file of 3 GiB",
       [] {
         write_file("MSG/BB101.MSG", "N0CALL\r\n");
         ASSERT_EQ(::truncate("MSG/BB101.MSG", off_t{3} << 30), 0);
       },
       "is a file of 3221225472 bytes over 16 MiB", false},
      {"a sparse file of 2 GiB of NUL bytes",
       [] {
         write_file("MSG/BB101.MSG", "");
         ASSERT_EQ(::truncate("MSG/BB101.MSG", off_t{2} << 30), 0);
       },
       "is a file of 2147483648 bytes over 16 MiB", false},
      // Within the bound: its NUL bytes count toward the line's limit, so it costs what a long
      // line costs.
      {"a sparse file of 16 MiB of NUL bytes",
       [] {
         write_file("MSG/BB101.MSG", "");
         ASSERT_EQ(::truncate("MSG/BB101.MSG", off_t{16} << 20), 0);
       },
       "", false},
      {"a second name of a root-only file",
       [] { ASSERT_EQ(::link("OUTSIDE/secret", "MSG/BB101.MSG"), 0); },
       "is a file of 2 links under root", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "not root: " << c.name << " not tried\n";
      continue;
    }
    Bbs bbs(Bbs::Disk::scratch);
    const auto before = fill_and_plant(bbs, [&] {
      fs::remove("MSG/BB101.MSG");
      c.plant();
    });
    const std::string text = fs::current_path().string() + "/MSG/BB101.MSG";
    const std::string why = c.why.empty() ? "a line of its text is longer than 32767 bytes"
                                          : "MSG\\BB101.MSG (" + text + ") " + c.why;
    EXPECT_EQ(bbs.run(), 0);
    EXPECT_EQ(trim_right(bbs.screen.row_text(25)), "") << "no error report";
    EXPECT_EQ(bbs.errors.str(), "Kolpar: message 101 from Q1ABC not answered: " + why + "\n");
    EXPECT_EQ(bbs.record(2)[2], 'B') << "101 is not answered";
    EXPECT_EQ(bbs.record(3)[2], 'P') << "102 is";
    EXPECT_EQ(outside(), before);
    for (const char* written : {"CONTINUE.OUT", "WP/KOLPAR.LOG", "MSG/BB102.MSG"}) {
      EXPECT_EQ(read_file(written).find("root only"), std::string::npos) << written;
    }

    // The next run answers what came since, and passes the text by.
    bbs.index({Message{101}, Message{102}, Message{103}});
    bbs.text(103, crlf_lines({"N0CALL"}));
    bbs.errors.str("");
    EXPECT_EQ(bbs.run(), 0);
    EXPECT_EQ(bbs.errors.str(), "");
    EXPECT_EQ(bbs.record(4)[2], 'P') << "103 is answered";
    EXPECT_EQ(outside(), before);
    struct stat st {};
    ASSERT_EQ(::lstat("MSG/BB101.MSG", &st), 0);
    if (c.needs_root) {
      EXPECT_EQ(st.st_nlink, 2u) << "both names still lead to the one file";
      EXPECT_EQ(read_file("MSG/BB101.MSG"), secret);
    }
  }
}

// The sysop hears of what the run passes over though its answers are the system's: a WP file
// there that cannot be read (once a run, whatever number of callsigns it skips) and a request's
// text that is not there; a WP file that is not there is no warning.
TEST(Hostile, WhatARunPassesOverIsSaidOnStandardError) {
  Bbs bbs(Bbs::Disk::scratch);
  fill_and_plant(bbs, [] {
    fs::remove("MSG/BB102.MSG");
    ASSERT_EQ(::mkfifo("WP/0Z.WP", 0666), 0);
  });
  bbs.index({Message{101}, Message{102}, Message{103}, Message{104}});
  bbs.text(101, crlf_lines({"N0CALZ", "Q1CALZ", "Q2NONE"}));
  bbs.text(103, crlf_lines({"Q3CALZ"}));
  bbs.text(104, crlf_lines({"N0CALL"}));
  const std::string here = fs::current_path().string();
  EXPECT_EQ(bbs.run(), 0);
  EXPECT_EQ(bbs.errors.str(),
            "Kolpar: WP\\0Z.WP (" + here +
                "/WP/0Z.WP): not a regular file: its callsigns are "
                "skipped\n"
                "Kolpar: message 102 from Q1ABC: its text MSG\\BB102.MSG (" +
                here +
                "/MSG/BB102.MSG) is not there: answered \"No requests reached this server\"\n");
  for (int record = 2; record <= 5; ++record) EXPECT_EQ(bbs.record(record)[2], 'P') << record;
  EXPECT_NE(read_file("MSG/BB102.MSG").find("No requests reached this server"), std::string::npos);
}

// A member of the BBS's group gives a file of the run's a second name outside the tree (as she
// may where the group writes the directories and links to others' files are allowed): a root
// run writes none of them through that name. The forward file and the log are copied, appended
// to and renamed over, the state file replaced; the names outside keep their bytes.
TEST(Hostile, AFileWithASecondNameInAGroupWritableTreeIsReplacedNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files a root run writes are root's";
  Bbs bbs(Bbs::Disk::scratch);
  const Text old_forward = "SP OLD $ < X\r\n/EX\r\n";
  const Text old_log = "SP Q0BBS < Q0BBS\r\nKOLPAR log >01-01-27 00:00\r\n\r\n";
  const auto before = fill_and_plant(bbs, [&] {
    for (const char* directory : {".", "WP", "MSG"}) ASSERT_EQ(::chmod(directory, 02775), 0);
    write_file("CONTINUE.OUT", old_forward);
    write_file("WP/KOLPAR.LOG", old_log);
    for (const char* name : {"CONTINUE.OUT", "WP/KOLPAR.LOG", "WP/LAST.WPS"}) {
      ASSERT_EQ(::chmod(name, 0644), 0);
      const std::string other = "OUTSIDE/" + fs::path(name).filename().string();
      ASSERT_EQ(::link(name, other.c_str()), 0) << name;
    }
  });
  EXPECT_EQ(bbs.run(), 0);
  EXPECT_EQ(bbs.errors.str(), "");
  EXPECT_EQ(outside(), before) << "no name outside the tree sees the run's writes";
  const Text forward = bbs.get("CONTINUE.OUT").value_or("");
  EXPECT_TRUE(forward.starts_with(old_forward));
  EXPECT_NE(forward.find("Q2XYZ"), Text::npos) << "102's forward message";
  const Text log = bbs.get("WP\\KOLPAR.LOG").value_or("");
  EXPECT_TRUE(log.starts_with(old_log));
  EXPECT_NE(log.find("Msg.#101"), Text::npos);
  EXPECT_EQ(bbs.get("WP\\LAST.WPS"), " 102\r\n");
  for (const char* name : {"CONTINUE.OUT", "WP/KOLPAR.LOG", "WP/LAST.WPS"}) {
    struct stat st {};
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << name;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
  }
}

// Passes everything on to the real file system, and once, at the first opening of `name`, runs
// `swap`: what a hostile user does between two operations of a run.
class SwapAtOpening : public testing::ForwardingFiles {
 public:
  SwapAtOpening(Files& inner, Text name, std::function<void()> swap)
      : ForwardingFiles(inner), name_(std::move(name)), swap_(std::move(swap)) {}
  int open(const Text& name, Access access, bool create) override {
    if (swap_ && name == name_) {
      swap_();
      swap_ = nullptr;
    }
    return ForwardingFiles::open(name, access, create);
  }
  Text path_of(const Text& name) override { return inner().path_of(name); }

 private:
  Text name_;
  std::function<void()> swap_;
};

// The WP and message directories, renamed away mid-run (once the run has read LAST.WPS and
// opens the index) and replaced by another user's links to look-alike directories outside: the
// run goes on in the directories it opened, answers both requests there, and changes nothing
// outside.
TEST(Hostile, DirectoriesSwappedForLinksMidRunAreStillTheOnesTheRunOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's links";
  Bbs bbs(Bbs::Disk::scratch);
  const auto before = fill_and_plant(bbs, [] {
    fs::copy("WP", "OUTSIDE/WP", fs::copy_options::recursive);
    fs::copy("MSG", "OUTSIDE/MSG", fs::copy_options::recursive);
    write_file("OUTSIDE/WP/0L.WP", crlf_lines({"C~N0CALL Q~Q0BBS N~Eve"}));
  });
  PosixFiles posix;
  std::ostringstream warnings;
  posix.set_warnings(&warnings);
  SwapAtOpening files(posix, "MSG\\MAIL.IDX", [] {
    fs::rename("WP", "WP.HELD");
    fs::rename("MSG", "MSG.HELD");
    link_of("OUTSIDE/WP", "WP", other_user);
    link_of("OUTSIDE/MSG", "MSG", other_user);
  });
  EXPECT_EQ(run_kolpar("", files, bbs.screen, bbs.clock, bbs.errors), 0);
  EXPECT_EQ(trim_right(bbs.screen.row_text(25)), "") << "no error report";
  EXPECT_EQ(bbs.errors.str(), "");
  EXPECT_EQ(warnings.str(), "");
  EXPECT_TRUE(fs::is_symlink("WP")) << "the swap was made";
  EXPECT_EQ(outside(), before);
  EXPECT_EQ(read_file("WP.HELD/LAST.WPS"), " 102\r\n");
  const std::string index = read_file("MSG.HELD/MAIL.IDX");
  EXPECT_EQ(index[272 + 2], 'P') << "101 answered";
  EXPECT_EQ(index[2 * 272 + 2], 'P') << "102 answered";
  const std::string reply = read_file("MSG.HELD/BB101.MSG");
  EXPECT_NE(reply.find("Pat"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Eve"), std::string::npos) << "the WP file read is the held one's";
}

}  // namespace
}  // namespace kolpar
