// The real file system in a scratch directory: offsets, case folding and its memory, drives,
// wildcard matching and the failures that Linux lets a test provoke.
#include "platform/posix_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/files.h"
#include "platform/test_support.h"

namespace kolpar {
namespace {

using testing::file_exists;
using testing::make_directory;
using testing::read_file;
using testing::write_file;

using kolpar::testing::failure_code;

// How many names in the directory are temporaries of a replacement.
std::size_t temporaries_in(const std::string& directory) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (is_temporary_name(entry.path().filename().string())) ++count;
  }
  return count;
}

// The whole content of a file read through the door.
std::string read_through(PosixFiles& files, const Text& name) {
  int handle = files.open(name, Access::read_only, false);
  std::string bytes(4096, '\0');
  bytes.resize(files.read_at(handle, 0, bytes.data(), bytes.size()));
  files.close(handle);
  return bytes;
}

TEST(FailureForErrno, FollowsTheTable) {
  struct Case {
    int error;
    ErrorSite site;
    bool directory_exists;
    int expected;
  };
  const Case cases[] = {
      {ENOENT, ErrorSite::open, true, 53},      {ENOENT, ErrorSite::open, false, 76},
      {ENOENT, ErrorSite::name, true, 53},      {ENOTDIR, ErrorSite::open, true, 76},
      {EACCES, ErrorSite::open, true, 75},      {EPERM, ErrorSite::name, true, 75},
      {EROFS, ErrorSite::open, true, 75},       {EISDIR, ErrorSite::open, true, 75},
      {ELOOP, ErrorSite::open, true, 75},       {EBUSY, ErrorSite::open, true, 70},
      {ETXTBSY, ErrorSite::open, true, 70},     {EAGAIN, ErrorSite::open, true, 70},
      {EWOULDBLOCK, ErrorSite::open, true, 70}, {EBUSY, ErrorSite::name, true, 75},
      {EAGAIN, ErrorSite::handle, true, 75},    {EMFILE, ErrorSite::open, true, 67},
      {ENFILE, ErrorSite::open, true, 67},      {ENOSPC, ErrorSite::handle, true, 61},
      {EDQUOT, ErrorSite::handle, true, 61},    {EFBIG, ErrorSite::handle, true, 61},
      {EIO, ErrorSite::handle, true, 57},       {ENAMETOOLONG, ErrorSite::open, true, 64},
      {EINVAL, ErrorSite::open, true, 64},      {EINVAL, ErrorSite::name, true, 64},
      {EINVAL, ErrorSite::handle, true, 75},    {ENOMEM, ErrorSite::open, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.error) + " site " +
                 std::to_string(static_cast<int>(c.site)));
    EXPECT_EQ(failure_for_errno(c.error, c.site, c.directory_exists), c.expected);
  }
}

class PosixFilesTest : public ::testing::Test {
 protected:
  testing::ScratchDir scratch;
  PosixFiles files;
};

TEST_F(PosixFilesTest, ReadsAndWritesAtOffsetsAndNeverTruncatesOnOpen) {
  int handle = files.open("DATA.BIN", Access::read_write, true);
  EXPECT_TRUE(file_exists(scratch.path() + "DATA.BIN"));
  files.write_at(handle, 0, "hello");
  files.write_at(handle, 8, "XY");
  EXPECT_EQ(files.size(handle), 10);
  char buffer[20];
  ASSERT_EQ(files.read_at(handle, 0, buffer, sizeof buffer), 10u);
  EXPECT_EQ(std::string(buffer, 10), std::string("hello\0\0\0XY", 10));
  EXPECT_EQ(files.read_at(handle, 10, buffer, sizeof buffer), 0u);
  files.truncate(handle, 3);
  EXPECT_EQ(files.size(handle), 3);
  files.close(handle);
  EXPECT_EQ(read_file(scratch.path() + "DATA.BIN"), "hel");

  // Opening for writing, even with creation asked, leaves the bytes that are not written over.
  write_file("KEEP.TXT", "abcdef");
  handle = files.open("KEEP.TXT", Access::write_only, true);
  files.write_at(handle, 0, "XY");
  files.close(handle);
  EXPECT_EQ(read_file("KEEP.TXT"), "XYcdef");
}

TEST_F(PosixFilesTest, IdentitiesTellFilesApart) {
  write_file("ONE", "1");
  write_file("TWO", "2");
  int one = files.open("ONE", Access::read_only, false);
  int again = files.open("ONE", Access::read_write, false);
  EXPECT_EQ(files.identity(one), files.identity(again));
  EXPECT_EQ(files.identity(one), files.identity_of("ONE"));
  EXPECT_FALSE(files.identity(one) == files.identity_of("TWO"));
  files.close(one);
  files.close(again);
}

TEST_F(PosixFilesTest, UpperCaseNamesFindLowerCaseTreesAndNewFilesKeepTheirNames) {
  make_directory("bb/msgs");
  write_file("bb/msgs/bb12.msg", "text of 12");
  write_file("bb/msgs/last.wps", "100");
  EXPECT_EQ(read_through(files, "BB\\MSGS\\BB12.MSG"), "text of 12");
  EXPECT_EQ(files.identity_of("BB\\MSGS\\BB12.MSG"), files.identity_of("bb/msgs/bb12.msg"));

  int handle = files.open("BB\\MSGS\\NEW.TXT", Access::write_only, true);
  files.write_at(handle, 0, "new");
  files.close(handle);
  EXPECT_EQ(read_file("bb/msgs/NEW.TXT"), "new");
  EXPECT_FALSE(file_exists("BB"));

  // Creation finds an existing file under another case first: no second file beside it.
  handle = files.open("BB\\MSGS\\LAST.WPS", Access::write_only, true);
  files.write_at(handle, 0, "2");
  files.close(handle);
  EXPECT_EQ(read_file("bb/msgs/last.wps"), "200");
  EXPECT_FALSE(file_exists("bb/msgs/LAST.WPS"));

  files.remove("BB\\MSGS\\BB12.MSG");
  EXPECT_FALSE(file_exists("bb/msgs/bb12.msg"));
}

TEST_F(PosixFilesTest, ExactNameWinsThenTheFirstFoldedMatchInByteOrder) {
  write_file("data.txt", "lower");
  write_file("Data.txt", "mixed");
  EXPECT_EQ(read_through(files, "data.txt"), "lower");
  EXPECT_EQ(read_through(files, "DATA.TXT"), "mixed");
  EXPECT_EQ(read_through(files, "dATA.TXT"), "mixed");
}

TEST_F(PosixFilesTest, FoldedMatchIsRememberedAndLookedUpAfreshWhenGone) {
  make_directory("idx");
  write_file("idx/messages.dat", "first");
  write_file("EXACT.DAT", "exact");
  for (int i = 0; i < 200; ++i) {
    int handle = files.open("IDX\\MESSAGES.DAT", Access::read_only, false);
    files.close(handle);
  }
  // One listing for each folded part, found once for the whole scan.
  EXPECT_EQ(files.listing_count(), 2u);
  EXPECT_EQ(read_through(files, "EXACT.DAT"), "exact");
  EXPECT_EQ(files.listing_count(), 2u);

  ASSERT_EQ(::unlink("idx/messages.dat"), 0);
  write_file("idx/Messages.Dat", "second");
  EXPECT_EQ(read_through(files, "IDX\\MESSAGES.DAT"), "second");
  EXPECT_EQ(files.listing_count(), 3u);

  // A missing file in a folded directory costs the one listing that looks for it.
  EXPECT_EQ(failure_code([&] { files.open("IDX\\NONE.DAT", Access::read_only, false); }), 53);
  EXPECT_EQ(files.listing_count(), 4u);

  // A remembered directory that has gone is looked up afresh as well, and so is everything
  // remembered below it.
  ASSERT_EQ(::rename("idx", "Idx"), 0);
  EXPECT_EQ(read_through(files, "IDX\\MESSAGES.DAT"), "second");
  ASSERT_EQ(::rename("Idx", "iDX"), 0);
  ASSERT_EQ(::rename("iDX/Messages.Dat", "iDX/messages.DAT"), 0);
  EXPECT_EQ(read_through(files, "IDX\\MESSAGES.DAT"), "second");
}

TEST_F(PosixFilesTest, RememberedFoldedNameIsOpenedAtOnceUntilItHasGone) {
  make_directory("msg");
  write_file("msg/mail.idx", "folded");
  EXPECT_EQ(read_through(files, "MSG\\MAIL.IDX"), "folded");
  // The name as written is not tried first any more, so a file that appears under it is not
  // seen while the folded one is there.
  make_directory("MSG");
  write_file("MSG/MAIL.IDX", "as written");
  EXPECT_EQ(read_through(files, "MSG\\MAIL.IDX"), "folded");
  ASSERT_EQ(::unlink("msg/mail.idx"), 0);
  EXPECT_EQ(read_through(files, "MSG\\MAIL.IDX"), "as written");
}

TEST_F(PosixFilesTest, DrivesMapToTheirRoots) {
  make_directory("srv/bb");
  write_file("srv/bb/x.txt", "on drive C");
  PosixFiles with_drive(DriveRoots{{'C', scratch.path() + "srv"}});
  EXPECT_EQ(read_through(with_drive, "C:\\BB\\X.TXT"), "on drive C");
  EXPECT_EQ(read_through(with_drive, "C:BB\\X.TXT"), "on drive C");
  EXPECT_EQ(failure_code([&] { with_drive.open("D:\\X.TXT", Access::read_only, false); }), 76);
  EXPECT_EQ(failure_code([&] { files.open("C:\\BB\\X.TXT", Access::read_only, false); }), 76);
}

TEST_F(PosixFilesTest, OpenFailuresCarryTheirNumbers) {
  write_file("PLAIN.TXT", "x");
  make_directory("SUBDIR");
  struct Case {
    Text name;
    Access access;
    bool create;
    int expected;
  };
  const Case cases[] = {
      {"MISSING.TXT", Access::read_only, false, 53},
      {"SUBDIR\\MISSING.TXT", Access::read_write, false, 53},
      {"NODIR\\X.TXT", Access::read_only, false, 76},
      {"NODIR\\X.TXT", Access::write_only, true, 76},
      {"PLAIN.TXT\\X", Access::read_only, false, 76},
      {"SUBDIR", Access::write_only, false, 75},
      {"SUBDIR", Access::read_only, false, 75},
      {"A*.TXT", Access::read_only, false, 64},
      {"A?.TXT", Access::write_only, true, 64},
      {Text("A\0B", 3), Access::write_only, true, 64},
      {Text(300, 'A'), Access::write_only, true, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    EXPECT_EQ(failure_code([&] { files.open(c.name, c.access, c.create); }), c.expected);
  }
  EXPECT_FALSE(file_exists("A"));
}

TEST_F(PosixFilesTest, NameFailuresCarryTheirNumbers) {
  make_directory("SUBDIR");
  struct Case {
    const char* what;
    std::function<void()> action;
    int expected;
  };
  const Case cases[] = {
      {"remove missing", [&] { files.remove("MISSING.TXT"); }, 53},
      {"remove in missing directory", [&] { files.remove("NODIR\\X"); }, 76},
      {"remove a directory", [&] { files.remove("SUBDIR"); }, 75},
      {"remove a wildcard", [&] { files.remove("*.TXT"); }, 64},
      {"identity of missing", [&] { files.identity_of("MISSING.TXT"); }, 53},
      {"identity in missing directory", [&] { files.identity_of("NODIR\\X"); }, 76},
      {"pattern in missing directory", [&] { files.matching_names("NODIR\\*.TXT"); }, 76},
      {"name in missing directory", [&] { files.matching_names("NODIR\\X.TXT"); }, 76},
      {"pattern in a directory part", [&] { files.matching_names("S*\\X.TXT"); }, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure_code(c.action), c.expected);
  }
}

// What the sysop's line names: the DOS name, the absolute path that was tried (folded where a
// part matched in another case, as mapped where nothing matched) and Linux's own words; a call
// on a handle names the file the handle was opened by.
TEST_F(PosixFilesTest, FailuresNameTheFileTheAbsolutePathAndTheReason) {
  make_directory("subdir");
  write_file("subdir/a.txt", "x");
  const std::string here = scratch.path();
  struct Case {
    const char* what;
    std::function<void()> action;
    int code;
    std::string name;
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", [&] { files.open("MISSING.TXT", Access::read_only, false); }, 53, "MISSING.TXT",
       here + "MISSING.TXT", "No such file or directory"},
      {"missing in a folded directory",
       [&] { files.open("SUBDIR\\MISSING.TXT", Access::read_only, false); }, 53,
       "SUBDIR\\MISSING.TXT", here + "subdir/MISSING.TXT", "No such file or directory"},
      {"missing directory", [&] { files.open("NODIR\\X.TXT", Access::write_only, true); }, 76,
       "NODIR\\X.TXT", here + "NODIR/X.TXT", "No such file or directory"},
      {"a directory", [&] { files.open("SUBDIR", Access::read_only, false); }, 75, "SUBDIR",
       here + "subdir", "a directory where a file is expected"},
      {"a write on a handle",
       [&] { files.write_at(files.open("/dev/full", Access::write_only, false), 0, "x"); }, 61,
       "/dev/full", "/dev/full", "No space left on device"},
      {"a drive without its root", [&] { files.open("C:\\BB", Access::read_only, false); }, 76,
       "C:\\BB", "", "drive C: has no directory (KOLPAR_DRIVE_C is not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.action();
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code(), c.code);
      EXPECT_EQ(failure.file().name, c.name);
      EXPECT_EQ(failure.file().path, c.path);
      EXPECT_EQ(failure.file().reason, c.reason);
    }
  }

  // The path of a name for a message, looked up as the calls look it up.
  ASSERT_EQ(::symlink("subdir/a.txt", "LINK.TXT"), 0);
  EXPECT_EQ(files.path_of("SUBDIR\\A.TXT"), here + "subdir/a.txt");
  EXPECT_EQ(files.path_of("SUBDIR\\NEW.TXT"), here + "subdir/NEW.TXT");
  EXPECT_EQ(files.path_of("LINK.TXT"), here + "LINK.TXT") << "a link is not followed";
  EXPECT_EQ(files.path_of(""), here);
  EXPECT_EQ(files.path_of("C:\\BB\\MSG"), "$KOLPAR_DRIVE_C/BB/MSG");
  EXPECT_EQ(files.path_of("C:FOO"), "$KOLPAR_DRIVE_C/FOO");
  EXPECT_EQ(PosixFiles({{'C', here + "subdir"}}).path_of("c:A.TXT"), here + "subdir/a.txt");
}

TEST_F(PosixFilesTest, ReadOnlyFileRefusesWriting) {
  write_file("RO.TXT", "x");
  ASSERT_EQ(::chmod("RO.TXT", 0444), 0);
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  // Permission bits do not bind root, so the opening is tried by a child without privileges.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    PosixFiles own;
    int write_code = failure_code([&] { own.open("RO.TXT", Access::write_only, false); });
    int both_code = failure_code([&] { own.open("RO.TXT", Access::read_write, true); });
    ::_exit(write_code == 75 && both_code == 75 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A FIFO or a socket where a file is expected is refused without waiting: a FIFO opened for
// reading at once, one opened for writing at its first size, read or write, before anything
// goes through it. A device is kept, and back in blocking mode once measured.
TEST_F(PosixFilesTest, FifosAndSocketsAreRefusedWithoutWaitingAndDevicesAreKept) {
  ASSERT_EQ(::mkfifo("PIPE", 0666), 0);
  // Held open here for reading and writing, so that an opening that waited for the other end
  // would not wait for ever but would get the FIFO instead of 75.
  const int holder = ::open("PIPE", O_RDWR | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "SOCKET");
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Each use of a handle that the opening let through.
  const std::function<void(int)> uses[] = {
      [&](int handle) { files.size(handle); },
      [&](int handle) {
        char byte = 0;
        files.read_at(handle, 0, &byte, 1);
      },
      [&](int handle) { files.write_at(handle, 0, "x"); },
  };
  for (const char* name : {"PIPE", "pipe", "SOCKET"}) {
    for (const Access access : {Access::read_only, Access::write_only, Access::read_write}) {
      for (std::size_t use = 0; use < std::size(uses); ++use) {
        SCOPED_TRACE(std::string(name) + " access " + std::to_string(static_cast<int>(access)) +
                     " use " + std::to_string(use));
        int handle = -1;
        EXPECT_EQ(failure_code([&] {
                    handle = files.open(name, access, true);
                    uses[use](handle);
                  }),
                  75);
        if (handle >= 0) files.close(handle);
      }
    }
  }
  // An opening to judge lets each through, for its facts, without waiting; nothing is read from
  // it but what the caller reads.
  ::mkdir("FOLDER", 0755);
  const std::pair<const char*, FileFacts::Kind> judged[] = {
      {"PIPE", FileFacts::Kind::fifo},
      {"SOCKET", FileFacts::Kind::other},
      {"FOLDER", FileFacts::Kind::directory},
      {"/dev/null", FileFacts::Kind::other},
  };
  for (const auto& [name, kind] : judged) {
    SCOPED_TRACE(name);
    const int handle = files.open_to_judge(name);
    const FileFacts facts = files.handle_facts(handle);
    EXPECT_EQ(facts.kind, kind);
    EXPECT_EQ(facts.process_is_root, ::geteuid() == 0);
    files.close(handle);
  }
  EXPECT_EQ(failure_code([&] { files.open_to_judge("NONE"); }), failure::file_not_found);
  char left[4];
  EXPECT_LT(::read(holder, left, sizeof left), 0) << "nothing went into the FIFO";
  ::close(holder);
  ::close(listener);

  write_file("PLAIN", "x");
  for (const char* name : {"/dev/null", "PLAIN"}) {
    SCOPED_TRACE(name);
    const int handle = files.open(name, Access::read_write, false);
    files.size(handle);
    EXPECT_EQ(::fcntl(handle, F_GETFL) & O_NONBLOCK, std::string(name) == "PLAIN" ? O_NONBLOCK : 0)
        << "a regular file ignores the mode; a device is back in blocking mode";
    files.write_at(handle, 0, "bytes");
    files.close(handle);
  }
}

// A replacement through a link to another file system writes through the link; a FIFO there is
// refused the same way, never waited on.
TEST_F(PosixFilesTest, AReplacementThroughALinkToAFifoElsewhereIsRefused) {
  struct stat here {};
  struct stat shm {};
  char other[] = "/dev/shm/kolpar-fifo-XXXXXX";
  if (::stat(".", &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      ::mkdtemp(other) == nullptr) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string fifo = std::string(other) + "/PIPE";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int holder = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // no wait even if it regressed
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::symlink(fifo.c_str(), "LAST.WPS"), 0);
  FileSystem fs(files);
  EXPECT_EQ(failure_code([&] { fs.replace_file("LAST.WPS", " 2\r\n"); }), 75);
  EXPECT_EQ(temporaries_in("."), 0u);
  EXPECT_EQ(temporaries_in(other), 0u);
  ::close(holder);
  ::unlink(fifo.c_str());
  ::rmdir(other);
}

TEST_F(PosixFilesTest, RunningProgramIsBusyForWriting) {
  int probe = ::open("/proc/self/exe", O_WRONLY | O_CLOEXEC);
  if (probe >= 0 || errno != ETXTBSY) {
    if (probe >= 0) ::close(probe);
    GTEST_SKIP() << "this kernel lets a running program be opened for writing";
  }
  EXPECT_EQ(failure_code([&] { files.open("/proc/self/exe", Access::read_write, false); }), 70);
}

TEST_F(PosixFilesTest, FullDeviceFailsWritesAndHasNothingToCut) {
  int handle = files.open("/dev/full", Access::write_only, false);
  EXPECT_EQ(failure_code([&] { files.write_at(handle, 0, "bytes"); }), 61);
  EXPECT_EQ(failure_code([&] { files.truncate(handle, 0); }), 0);
  files.close(handle);
}

TEST_F(PosixFilesTest, RunningOutOfHandlesFailsWith67) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{32, 32};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
    PosixFiles own;
    for (int i = 0; i < 64; ++i) {
      try {
        own.open("MANY.TXT", Access::read_write, true);
      } catch (const Failure& failure) {
        ::_exit(failure.code());
      }
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 67);
}

TEST_F(PosixFilesTest, HandlesNotOpenFailWith52) {
  write_file("F.TXT", "x");
  int handle = files.open("F.TXT", Access::read_write, false);
  files.close(handle);
  files.close(handle);  // closing twice does nothing
  char buffer[4];
  const std::function<void()> actions[] = {
      [&] { files.read_at(handle, 0, buffer, sizeof buffer); },
      [&] { files.write_at(handle, 0, "x"); },
      [&] { files.size(handle); },
      [&] { files.truncate(handle, 0); },
      [&] { files.identity(handle); },
      [&] { files.write_at(1, 0, "x"); },  // standard output was never opened here
  };
  for (const auto& action : actions) EXPECT_EQ(failure_code(action), 52);
}

TEST_F(PosixFilesTest, PatternsMatchFilesOfTheirDirectoryInAnyCase) {
  make_directory("wp/d.wp");
  for (const char* name : {"wp/b.wp", "wp/A.WP", "wp/c.txt", "wp/x.wp.bak", "wp/st*r.wp"}) {
    write_file(name, "x");
  }
  EXPECT_EQ(files.matching_names("WP\\*.WP"), (std::vector<Text>{"WP\\A.WP", "WP\\b.wp"}));
  EXPECT_EQ(files.matching_names("WP\\?.TXT"), std::vector<Text>{"WP\\c.txt"});
  EXPECT_EQ(files.matching_names("WP\\C.TXT"), std::vector<Text>{"WP\\C.TXT"});
  EXPECT_EQ(files.matching_names("WP\\NONE.TXT"), std::vector<Text>{});
  EXPECT_EQ(files.matching_names("WP\\*.NONE"), std::vector<Text>{});
  // The check's listing: the directory among the matches too.
  EXPECT_EQ(files.matching_entries("WP\\*.WP"),
            (std::vector<Text>{"WP\\A.WP", "WP\\b.wp", "WP\\d.wp"}));
  for (const Text& name : files.matching_names("WP\\*.WP")) files.remove(name);
  EXPECT_FALSE(file_exists("wp/b.wp"));
  EXPECT_FALSE(file_exists("wp/A.WP"));
  EXPECT_TRUE(file_exists("wp/c.txt"));
  EXPECT_TRUE(file_exists("wp/d.wp"));

  // In the current directory a Linux name that looks like a drive is still given back usable.
  write_file("C:odd.log", "x");
  write_file("plain.log", "x");
  std::vector<Text> names = files.matching_names("*.LOG");
  EXPECT_EQ(names, (std::vector<Text>{"./C:odd.log", "plain.log"}));
  for (const Text& name : names) files.remove(name);
  EXPECT_FALSE(file_exists("C:odd.log"));
  EXPECT_FALSE(file_exists("plain.log"));
}

// The refusals that Linux lets a test provoke, through the real door in a scratch directory.
TEST(FilesOnLinuxTest, RefusalsBecomeTheirFailureNumbers) {
  const bool root = geteuid() == 0;  // permission bits do not bind root
  struct Case {
    const char* label;
    std::function<void(FileSystem&)> step;
    int code;
    bool needs_permissions = false;
  };
  const Case cases[] = {
      {"missing file in read mode",
       [](FileSystem& fs) { fs.open_file("NONE.TXT", FileMode::read); }, failure::file_not_found},
      {"missing directory", [](FileSystem& fs) { fs.open_file("NODIR\\X.TXT", FileMode::write); },
       failure::path_not_found},
      {"a file used as a directory",
       [](FileSystem& fs) { fs.open_file("PLAIN.TXT\\X.TXT", FileMode::read); },
       failure::path_not_found},
      {"append to a read-only file",
       [](FileSystem& fs) { fs.open_file("RO.TXT", FileMode::append); },
       failure::path_file_access_error, true},
      {"a directory opened for writing",
       [](FileSystem& fs) { fs.open_file("SUB", FileMode::write); },
       failure::path_file_access_error},
      {"wildcard in a name", [](FileSystem& fs) { fs.open_file("A*.TXT", FileMode::write); },
       failure::bad_file_name},
      {"NUL in a name", [](FileSystem& fs) { fs.open_file(Text("A\0.TXT", 6), FileMode::byte); },
       failure::bad_file_name},
      {"reading past the end",
       [](FileSystem& fs) { fs.read_line(fs.open_file("EMPTY.TXT", FileMode::read)); },
       failure::input_past_end},
      {"record 0",
       [](FileSystem& fs) { fs.read_record(fs.open_file("PLAIN.TXT", FileMode::record, 4), 0); },
       failure::bad_record_number},
      {"opened twice for writing",
       [](FileSystem& fs) {
         fs.open_file("PLAIN.TXT", FileMode::append);
         fs.open_file("./PLAIN.TXT", FileMode::write);
       },
       failure::file_already_open},
      {"deleting an open file",
       [](FileSystem& fs) {
         fs.open_file("PLAIN.TXT", FileMode::read);
         fs.delete_file("PLAIN.TXT");
       },
       failure::file_already_open},
      {"deleting with no match", [](FileSystem& fs) { fs.delete_file("*.NONE"); },
       failure::file_not_found},
      {"a full disk",
       [](FileSystem& fs) {
         const FileHandle f = fs.open_file("/dev/full", FileMode::append);
         fs.write_line(f, "lost");
         fs.close_file(f);
       },
       failure::disk_full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_permissions && root) continue;
    testing::ScratchDir scratch;
    testing::write_file(scratch.path() + "PLAIN.TXT", "plain\r\n");
    testing::write_file(scratch.path() + "EMPTY.TXT", "");
    testing::write_file(scratch.path() + "RO.TXT", "read only\r\n");
    chmod((scratch.path() + "RO.TXT").c_str(), 0444);
    testing::make_directory(scratch.path() + "SUB");
    PosixFiles os;
    FileSystem fs(os);
    EXPECT_EQ(failure_code([&] { c.step(fs); }), c.code);
    fs.close_all_files();
    EXPECT_EQ(testing::read_file(scratch.path() + "PLAIN.TXT"), "plain\r\n");
  }
}

TEST_F(PosixFilesTest, ProbesNamesWithoutOpeningThem) {
  make_directory("bbs/wp");
  write_file("bbs/PARMS.BB", "x");
  chmod("bbs/PARMS.BB", 0444);
  struct Case {
    const char* name;
    NameKind kind;
    int failure;
  };
  const Case cases[] = {
      {"", NameKind::directory, 0},
      {"BBS\\PARMS.BB", NameKind::file, 0},
      {"BBS\\WP\\", NameKind::directory, 0},
      {"bbs/wp/", NameKind::directory, 0},
      {"BBS\\WP\\LAST.WPS", NameKind::missing, 53},
      {"BBS\\MSG\\", NameKind::missing, 76},
      {"BBS\\MSG\\MAIL.IDX", NameKind::missing, 76},
      {"BBS\\PARMS.BB\\", NameKind::missing, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameProbe probe = files.probe(c.name);
    EXPECT_EQ(probe.kind, c.kind);
    EXPECT_EQ(probe.failure, c.failure);
  }
  EXPECT_TRUE(files.probe("BBS\\WP\\").writable);
  // Root may write every file, however it is marked.
  EXPECT_EQ(files.probe("BBS\\PARMS.BB").writable, geteuid() == 0);
  EXPECT_EQ(failure_code([&] { files.probe("C:\\BB\\"); }), 76);
  EXPECT_EQ(failure_code([&] { files.probe("BBS\\*.WP"); }), 64);
}

// Messages name a file by the path every call uses, letter case folded, and say why in Linux's
// words where Linux refuses it now; otherwise the failure's meaning stands in.
TEST_F(PosixFilesTest, NamesAFileForMessagesByItsPathAndTheReason) {
  make_directory("bbs/wp");
  write_file("bbs/PARMS.BB", "x");
  ASSERT_EQ(mkfifo("bbs/fifo", 0600), 0);
  const std::string here = scratch.path();
  struct Case {
    const char* name;
    Access access;
    int failure;
    std::optional<std::string> path;
    std::string reason;
  };
  const Case cases[] = {
      {"BBS\\PARMS.BB", Access::read_only, 57, here + "bbs/PARMS.BB", "input/output error"},
      {"bbs/parms.bb", Access::read_write, 75, here + "bbs/PARMS.BB", "access refused"},
      {"BBS\\WP\\LAST.WPS", Access::read_only, 53, here + "bbs/wp/LAST.WPS",
       "No such file or directory"},
      {"BBS\\MSG\\MAIL.IDX", Access::read_only, 76, here + "bbs/MSG/MAIL.IDX",
       "No such file or directory"},
      {"BBS\\PARMS.BB\\X", Access::read_only, 76, here + "bbs/PARMS.BB/X", "Not a directory"},
      {"BBS\\WP", Access::read_only, 75, here + "bbs/wp", "Is a directory"},
      {"BBS\\WP\\", Access::write_only, 61, here + "bbs/wp", "no space left on the device"},
      {"BBS\\PARMS.BB\\", Access::write_only, 75, here + "bbs/PARMS.BB", "Not a directory"},
      {"BBS\\FIFO", Access::read_only, 75, here + "bbs/fifo",
       "a FIFO or socket, where a regular file is expected"},
      {"", Access::write_only, 70, here.substr(0, here.size() - 1), "the file is busy"},
      {"C:\\BB\\X", Access::read_only, 76, std::nullopt,
       "the drive C: has no root (KOLPAR_DRIVE_C is not set)"},
      {"BBS\\*.WP", Access::read_only, 64, std::nullopt,
       "not a valid file name (it holds a NUL byte, \"*\" or \"?\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files.message_path(c.name), c.path);
    EXPECT_EQ(files.failure_reason(c.name, c.access, c.failure), c.reason);
  }
  PosixFiles on_drive(DriveRoots{{'C', here + "bbs"}});
  EXPECT_EQ(on_drive.message_path("C:\\WP\\LAST.WPS"), here + "bbs/wp/LAST.WPS");
  EXPECT_EQ(on_drive.message_path("c:"), here + "bbs");
}

// The path a message names a file by is the one the calls take: folded parts as found, a link as
// it stands, the parts that match nothing as written.
TEST_F(PosixFilesTest, PathsOfNamesAreThoseTheCallsTake) {
  make_directory("bbs/wp");
  write_file("bbs/wp/0l.wp", "x");
  ASSERT_EQ(symlink("wp", "bbs/Link"), 0);
  const std::string here = std::filesystem::current_path().string();
  PosixFiles on_drive({{'C', scratch.path() + "bbs"}});
  const std::pair<const char*, std::string> cases[] = {
      {"", here},
      {"BBS\\WP\\0L.WP", here + "/bbs/wp/0l.wp"},
      {"BBS\\WP\\", here + "/bbs/wp"},
      {"BBS\\LINK\\0L.WP", here + "/bbs/Link/0l.wp"},
      {"BBS\\WP\\LAST.WPS", here + "/bbs/wp/LAST.WPS"},
      {"BBS\\MSG\\MAIL.IDX", here + "/bbs/MSG/MAIL.IDX"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files.message_path(name), path);
  }
  EXPECT_EQ(on_drive.message_path("C:\\WP\\0L.WP"), scratch.path() + "bbs/wp/0l.wp");
  EXPECT_EQ(files.message_path("C:\\WP\\"), std::nullopt);
}

TEST_F(PosixFilesTest, AReplacementKeepsTheRightsOfTheFileAndTheLinksOfTheSysop) {
  FileSystem fs(files);
  make_directory("msg");
  write_file("msg/bb1.msg", "request");
  ASSERT_EQ(::chmod("msg/bb1.msg", 0640), 0);
  EXPECT_EQ(fs.replace_file("MSG\\BB1.MSG", "reply"), Replacement::replaced);
  EXPECT_EQ(read_file("msg/bb1.msg"), "reply") << "the folded name is replaced, not doubled";
  EXPECT_FALSE(file_exists("msg/BB1.MSG"));
  struct stat st {};
  ASSERT_EQ(::stat("msg/bb1.msg", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A file the sysop keeps elsewhere through a link stays there, and the link stays a link.
  make_directory("elsewhere");
  write_file("elsewhere/last", " 1\r\n");
  ASSERT_EQ(::symlink("../elsewhere/last", "msg/LAST.WPS"), 0);
  const int reader = ::open("elsewhere/last", O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(fs.replace_file("MSG\\LAST.WPS", " 2\r\n"), Replacement::replaced);
  EXPECT_EQ(read_file("elsewhere/last"), " 2\r\n");
  // The file the link leads to was replaced whole, not written over: a reader that had it open
  // still reads the old bytes.
  char old_bytes[8] = {};
  EXPECT_EQ(::pread(reader, old_bytes, sizeof old_bytes, 0), 4);
  EXPECT_EQ(std::string(old_bytes), " 1\r\n");
  ::close(reader);
  struct stat link {};
  ASSERT_EQ(::lstat("msg/LAST.WPS", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(temporaries_in("msg"), 0u);
  EXPECT_EQ(temporaries_in("elsewhere"), 0u);

  // A link that leads further than its status said (as one retargeted meanwhile does, and every
  // link of /proc) is read whole.
  const std::string far_name = "elsewhere/" + std::string(80, 'F');
  write_file(far_name, "far");
  const int far = ::open(far_name.c_str(), O_RDONLY);
  ASSERT_GE(far, 0);
  EXPECT_EQ(read_through(files, "/proc/self/fd/" + std::to_string(far)), "far");
  ::close(far);

  // A new file: created by the rename, with the mode a new file gets.
  const mode_t mask = ::umask(022);
  EXPECT_EQ(fs.replace_file("MSG\\NEW.TXT", "x"), Replacement::replaced);
  ::umask(mask);
  EXPECT_EQ(read_file("msg/NEW.TXT"), "x");
  ASSERT_EQ(::stat("msg/NEW.TXT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  const int handle = files.open("MSG\\NEW.TXT", Access::read_write, false);
  files.sync(handle);
  files.close(handle);
  const int device = files.open("/dev/null", Access::write_only, false);
  files.sync(device);  // nothing to bring to a disk, and no failure
  files.close(device);
}

// Runs `body` in a child process as the user nobody (when the test runs as root; else as the
// test's own user) and gives its exit status: permission bits do not bind root.
int as_unprivileged(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The name of the user nobody as a warning gives it.
std::string nobody_name() {
  const passwd* entry = ::getpwuid(65534);
  return entry != nullptr ? entry->pw_name : "65534";
}

std::string here() {
  return std::filesystem::current_path().string() + "/";
}

// Every way the run reaches a file, through a link at its name: a link of root's or the run
// user's is followed (a dangling one makes what it names), one of another user's never is (it
// counts as missing; where the file is created the link itself gives way to a regular file),
// and the file a link of another user leads to is never changed.
TEST(LinksTest, ALinkIsFollowedOnlyWhenRootOrTheRunsUserOwnsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  const Text name = "WP\\LAST.WPS";
  const std::string old_bytes = " 1\r\n";
  struct Step {
    const char* label;
    std::function<std::string(FileSystem&)> run;  // what it gives back, for the readings
    std::string followed;             // the file the link leads to afterwards (old_bytes before)
    std::optional<std::string> made;  // what a dangling link of the sysop's makes; none: nothing
    std::optional<std::string> own;   // the regular file in place of a foreign link; none: the
                                      // link stays
  };
  const Step steps[] = {
      {"replaced",
       [&](FileSystem& fs) {
         fs.replace_file(name, " 2\r\n");
         return std::string();
       },
       " 2\r\n", " 2\r\n", " 2\r\n"},
      {"read whole", [&](FileSystem& fs) { return fs.read_whole_file(name).value_or("missing"); },
       old_bytes, std::nullopt, std::nullopt},
      {"opened for reading",
       [&](FileSystem& fs) {
         const Opening opening = fs.try_open_existing_file(name, FileMode::read);
         fs.close_all_files();
         return std::to_string(opening.failure);
       },
       old_bytes, std::nullopt, std::nullopt},
      {"appended to",
       [&](FileSystem& fs) {
         const FileHandle f = fs.open_file(name, FileMode::append);
         fs.write_line(f, "entry");
         fs.close_file(f);
         return std::string();
       },
       old_bytes + "entry\r\n", "entry\r\n", "entry\r\n"},
      {"placed at an append point",
       [&](FileSystem& fs) {
         fs.place_append(name, fs.append_point(name), "SP X\r\n");
         return std::string();
       },
       old_bytes + "SP X\r\n", "SP X\r\n", "SP X\r\n"},
      {"opened as records",
       [&](FileSystem& fs) {
         fs.close_file(fs.open_file(name, FileMode::record, 4));
         return std::string();
       },
       old_bytes, "", ""},
  };
  for (const bool foreign : {false, true}) {
    for (const bool dangling : {false, true}) {
      for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.label) + (foreign ? ", another user's" : ", root's") +
                     (dangling ? " dangling link" : " link"));
        testing::ScratchDir scratch;
        make_directory("WP");
        make_directory("OUT");
        if (!dangling) {
          write_file("OUT/TARGET", old_bytes);
          ASSERT_EQ(::chmod("OUT/TARGET", 0600), 0);
        }
        ASSERT_EQ(::symlink("../OUT/TARGET", "WP/LAST.WPS"), 0);
        if (foreign) {
          ASSERT_EQ(::lchown("WP/LAST.WPS", 65534, 65534), 0);
        }
        PosixFiles os;
        std::ostringstream warnings;
        os.set_warnings(&warnings);
        FileSystem fs(os);

        const std::string got = step.run(fs);
        const bool reads = step.label == std::string("read whole");
        const bool opens = step.label == std::string("opened for reading");
        const bool found = !foreign && !dangling;
        if (reads) {
          EXPECT_EQ(got, found ? old_bytes : "missing");
        }
        if (opens) {
          EXPECT_EQ(got, found ? "0" : "53");
        }
        fs.read_whole_file(name);  // once more: a link is warned of once

        struct stat st {};
        ASSERT_EQ(::lstat("WP/LAST.WPS", &st), 0);
        const bool replaced_link = foreign && step.own.has_value();
        EXPECT_EQ(S_ISLNK(st.st_mode), !replaced_link);
        if (replaced_link) {
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(read_file("WP/LAST.WPS"), *step.own);
        }
        if (foreign || (dangling && !step.made)) {
          // What the link points to is as it was, or still not there.
          if (dangling) {
            EXPECT_FALSE(file_exists("OUT/TARGET"));
          } else {
            EXPECT_EQ(read_file("OUT/TARGET"), old_bytes);
            ASSERT_EQ(::stat("OUT/TARGET", &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
          }
        } else {
          EXPECT_EQ(read_file("OUT/TARGET"), dangling ? *step.made : step.followed);
        }
        EXPECT_EQ(warnings.str(), foreign ? "Kolpar: " + here() + "WP/LAST.WPS: not followed: " +
                                                "a link owned by " + nobody_name() + "\n"
                                          : "");
        EXPECT_EQ(temporaries_in("WP") + temporaries_in("OUT"), 0u);
      }
    }
  }
}

// Every file under a directory held open is what the directory held: renamed away and replaced
// by a link to another directory, it is still where every call reads, writes, lists and removes,
// under its folded names and with the paths the messages gave before; the directory behind the
// link stays as it was.
TEST_F(PosixFilesTest, AHeldDirectoryStaysTheOneOpenedWhateverIsPutUnderItsName) {
  make_directory("bbs/wp");
  write_file("bbs/wp/0l.wp", "held\r\n");
  make_directory("OUT");
  write_file("OUT/0l.wp", "decoy\r\n");
  write_file("OUT/LAST.WPS", " 7\r\n");
  const auto out = [] {
    std::vector<std::string> listing;
    for (const auto& entry : std::filesystem::directory_iterator("OUT")) {
      listing.push_back(entry.path().filename().string() + "=" + read_file(entry.path()));
    }
    std::sort(listing.begin(), listing.end());
    return listing;
  };
  const auto out_before = out();
  write_file("bbs/wp/1l.wp", "old\r\n");
  const bool attributes = ::setxattr("bbs/wp/1l.wp", "user.kolpar.note", "kept", 4, 0) == 0;
  FileSystem fs(files);
  fs.hold_directory("BBS\\WP\\");
  const std::optional<std::string> shown = files.message_path("BBS\\WP\\0L.WP");
  EXPECT_EQ(shown, here() + "bbs/wp/0l.wp");
  ASSERT_EQ(::rename("bbs/wp", "bbs/away"), 0);
  ASSERT_EQ(::symlink("../OUT", "bbs/wp"), 0);  // the run's own: by name it would be followed

  EXPECT_EQ(fs.read_whole_file("BBS\\WP\\0L.WP"), "held\r\n");
  const std::size_t listings = files.listing_count();
  EXPECT_EQ(fs.read_whole_file("BBS\\WP\\0L.WP"), "held\r\n");
  EXPECT_EQ(files.listing_count(), listings) << "the folded name is remembered";
  EXPECT_EQ(fs.replace_file("BBS\\WP\\LAST.WPS", " 8\r\n"), Replacement::replaced);
  EXPECT_EQ(read_file("bbs/away/LAST.WPS"), " 8\r\n");
  EXPECT_EQ(fs.replace_file("BBS\\WP\\1L.WP", "new\r\n"), Replacement::replaced);
  EXPECT_EQ(read_file("bbs/away/1l.wp"), "new\r\n");
  if (attributes) {
    char note[8] = {};
    EXPECT_EQ(::getxattr("bbs/away/1l.wp", "user.kolpar.note", note, sizeof note), 4);
    EXPECT_EQ(std::string(note), "kept") << "the attributes are read through the opening too";
  }
  const FileHandle log = fs.open_file("BBS\\WP\\KOLPAR.LOG", FileMode::append);
  fs.write_line(log, "entry");
  fs.close_file(log);
  EXPECT_EQ(read_file("bbs/away/KOLPAR.LOG"), "entry\r\n");
  EXPECT_EQ(files.matching_names("BBS\\WP\\*.WP"),
            (std::vector<Text>{"BBS\\WP\\0l.wp", "BBS\\WP\\1l.wp"}));
  EXPECT_EQ(fs.facts("BBS\\WP\\").kind, FileFacts::Kind::directory);
  EXPECT_EQ(fs.facts("BBS\\WP\\0L.WP").size, 6);
  const NameProbe probe = files.probe("BBS\\WP\\");
  EXPECT_EQ(probe.kind, NameKind::directory);
  EXPECT_TRUE(probe.writable);
  EXPECT_EQ(fs.try_open_existing_file("BBS\\WP\\NONE.WP", FileMode::read).failure, 53)
      << "a missing file in a directory that is there";
  fs.delete_file("BBS\\WP\\KOLPAR.LOG");
  EXPECT_FALSE(file_exists("bbs/away/KOLPAR.LOG"));
  EXPECT_EQ(files.message_path("BBS\\WP\\0L.WP"), shown) << "named as before";
  EXPECT_EQ(out(), out_before);
  EXPECT_EQ(temporaries_in("bbs/away"), 0u);

  // Held again, as by the next run: what stands under the name now, the root's link followed.
  fs.hold_directory("BBS\\WP\\");
  EXPECT_EQ(fs.read_whole_file("BBS\\WP\\0L.WP"), "decoy\r\n");

  // Kept (as the locks keep the directory they were taken on), holding again keeps the opening:
  // the run that holds it after reading PARMS.BB works in the directory that was locked.
  files.keep_held("BBS\\WP\\");
  ASSERT_EQ(::rename("bbs/wp", "bbs/link"), 0);
  ASSERT_EQ(::rename("bbs/away", "bbs/wp"), 0);
  fs.hold_directory("BBS\\WP\\");
  EXPECT_EQ(fs.read_whole_file("BBS\\WP\\0L.WP"), "decoy\r\n");
}

// A directory is held through a link among its parts only when root or the run's user owns the
// link; behind anybody else's it is not there, for every call under it, with a warning.
TEST(HeldDirectoryTest, ALinkAmongItsPartsIsFollowedOnlyWhenRootOrTheRunsUserOwnsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "another user's link" : "root's link");
    testing::ScratchDir scratch;
    make_directory("real/wp");
    write_file("real/wp/0L.WP", "x\r\n");
    ASSERT_EQ(::symlink("real", "bbs"), 0);
    if (foreign) {
      ASSERT_EQ(::lchown("bbs", 65534, 65534), 0);
    }
    PosixFiles os;
    std::ostringstream warnings;
    os.set_warnings(&warnings);
    FileSystem fs(os);
    fs.hold_directory("BBS\\WP\\");
    if (foreign) {
      EXPECT_EQ(failure_code([&] { fs.read_whole_file("BBS\\WP\\0L.WP"); }), 76);
      EXPECT_EQ(fs.try_open_existing_file("BBS\\WP\\0L.WP", FileMode::read).failure, 76);
      EXPECT_EQ(failure_code([&] { fs.replace_file("BBS\\WP\\LAST.WPS", " 1\r\n"); }), 76);
      EXPECT_EQ(failure_code([&] { fs.open_file("BBS\\WP\\KOLPAR.LOG", FileMode::append); }), 76);
      EXPECT_EQ(warnings.str(),
                "Kolpar: " + here() + "bbs: not followed: a link owned by " + nobody_name() + "\n");
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator("real/wp")) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"0L.WP"}) << "nothing made behind the link";
    } else {
      EXPECT_EQ(fs.read_whole_file("BBS\\WP\\0L.WP"), "x\r\n");
      EXPECT_EQ(fs.replace_file("BBS\\WP\\LAST.WPS", " 1\r\n"), Replacement::replaced);
      EXPECT_EQ(read_file("real/wp/LAST.WPS"), " 1\r\n");
      EXPECT_EQ(os.message_path("BBS\\WP\\0L.WP"), here() + "bbs/wp/0L.WP")
          << "the link is named, not resolved";
      EXPECT_EQ(warnings.str(), "");
    }
  }
}

// Whatever stands under a name like a temporary's, a replacement beside it leaves it as it is.
TEST(PosixReplacementTest, NamesLikeTheTemporaryAreLeftAsTheyAre) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* label;
    const char* name;
    std::function<void(const std::string&)> plant;
    mode_t kind;
    bool needs_root = false;
  };
  const auto foreign_link = [](const std::string& path) {
    ASSERT_EQ(::symlink("../OUT/TARGET", path.c_str()), 0);
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
  };
  const Case cases[] = {
      {"a directory", "KOLPAR.TMP", [](const std::string& path) { make_directory(path); }, S_IFDIR},
      {"a FIFO", "KOLPAR.TMP",
       [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, S_IFIFO},
      {"the user's own file", "KOLPAR.TMP",
       [](const std::string& path) { write_file(path, "mine"); }, S_IFREG},
      {"another user's link", "KOLPAR.TMP", foreign_link, S_IFLNK, true},
      {"another user's link named as a temporary", "KOLPAR-00000000.TMP", foreign_link, S_IFLNK,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && !root) continue;
    testing::ScratchDir scratch;
    make_directory("WP");
    make_directory("OUT");
    write_file("OUT/TARGET", "root's");
    write_file("WP/LAST.WPS", " 1\r\n");
    const std::string planted = std::string("WP/") + c.name;
    c.plant(planted);
    PosixFiles os;
    FileSystem fs(os);
    EXPECT_EQ(fs.replace_file("WP\\LAST.WPS", " 2\r\n"), Replacement::replaced);
    EXPECT_EQ(read_file("WP/LAST.WPS"), " 2\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    if (c.kind == S_IFREG) {
      EXPECT_EQ(read_file(planted), "mine");
    }
    EXPECT_EQ(read_file("OUT/TARGET"), "root's");
    EXPECT_EQ(temporaries_in("WP"), is_temporary_name(c.name) ? 1u : 0u);
  }
}

// The ACL goes over as it is (its group entry is not widened to the mask), and so do the
// `user.` attributes, the owner, the group and the mode. The file's other name, somebody
// else's, keeps the old bytes.
TEST_F(PosixFilesTest, AReplacedFileKeepsItsAclAttributesOwnerAndMode) {
  const bool root = ::geteuid() == 0;
  write_file("0L.WP", "old\r\n");
  ASSERT_EQ(::chmod("0L.WP", 0640), 0);
  if (root) {
    ASSERT_EQ(::chown("0L.WP", 65534, 65534), 0);
    ASSERT_EQ(::link("0L.WP", "OTHER.WP"), 0);
  }
  // Version 2, then (tag, permissions, id) for the owner rw-, user 65534 r--, the group r--,
  // the mask rw- and others ---.
  std::string acl = {2, 0, 0, 0};
  const auto entry = [&acl](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    for (const std::uint32_t part : {std::uint32_t{tag}, std::uint32_t{perm}}) {
      acl.push_back(static_cast<char>(part & 0xFF));
      acl.push_back(static_cast<char>(part >> 8));
    }
    for (int shift = 0; shift < 32; shift += 8) acl.push_back(static_cast<char>(id >> shift));
  };
  entry(0x01, 6, 0xFFFFFFFF);
  entry(0x02, 4, 65534);
  entry(0x04, 4, 0xFFFFFFFF);
  entry(0x10, 6, 0xFFFFFFFF);
  entry(0x20, 0, 0xFFFFFFFF);
  const bool acls = ::setxattr("0L.WP", "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  if (!acls) {
    EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
  }
  const bool attributes = ::setxattr("0L.WP", "user.kolpar.note", "kept", 4, 0) == 0;
  if (!attributes) {
    EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
  }
  const auto attribute = [](const char* path, const char* attribute_name) {
    std::string value(256, '\0');
    const ssize_t got = ::getxattr(path, attribute_name, value.data(), value.size());
    value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return value;
  };
  const std::string acl_before = attribute("0L.WP", "system.posix_acl_access");
  struct stat before {};
  ASSERT_EQ(::stat("0L.WP", &before), 0);

  FileSystem fs(files);
  EXPECT_EQ(fs.replace_file("0L.WP", "new\r\n"), Replacement::replaced);
  EXPECT_EQ(read_file("0L.WP"), "new\r\n");
  struct stat after {};
  ASSERT_EQ(::stat("0L.WP", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (acls) {
    EXPECT_EQ(attribute("0L.WP", "system.posix_acl_access"), acl_before);
  }
  if (attributes) {
    EXPECT_EQ(attribute("0L.WP", "user.kolpar.note"), "kept");
  }
  if (root) {
    EXPECT_EQ(read_file("OTHER.WP"), "old\r\n");
  }
  EXPECT_EQ(temporaries_in("."), 0u);

  // A kept attribute that cannot be read fails the setting rather than leave the new file
  // without it: a `user.` attribute is read with the file's read permission.
  if (root && attributes) {
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);
    write_file("SEALED.WP", "x");
    ASSERT_EQ(::setxattr("SEALED.WP", "user.kolpar.note", "kept", 4, 0), 0);
    ASSERT_EQ(::chown("SEALED.WP", 65534, 65534), 0);
    ASSERT_EQ(::chmod("SEALED.WP", 0200), 0);
    const int status = as_unprivileged([] {
      PosixFiles own;
      const std::optional<int> made = own.create_new("NEW.WP");
      if (!made) return 1;
      return failure_code([&] { own.set_attributes(*made, "SEALED.WP"); });
    });
    EXPECT_EQ(status, 75);
  }
}

// A file of the run's own that more names lead to is written in place, so every name sees the
// new bytes; a caller that never writes in place replaces it all the same. A link of the
// sysop's to another file system has the bytes written through it too.
TEST_F(PosixFilesTest, WhatCannotBeReplacedWholeIsWrittenInPlace) {
  FileSystem fs(files);
  write_file("LAST.WPS", " 1234\r\n");
  ASSERT_EQ(::link("LAST.WPS", "COPY.WPS"), 0);
  struct stat before {};
  ASSERT_EQ(::stat("LAST.WPS", &before), 0);
  EXPECT_EQ(fs.replace_file("LAST.WPS", " 99\r\n"), Replacement::written_in_place);
  EXPECT_EQ(read_file("LAST.WPS"), " 99\r\n");
  EXPECT_EQ(read_file("COPY.WPS"), " 99\r\n");
  struct stat after {};
  ASSERT_EQ(::stat("LAST.WPS", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  EXPECT_EQ(fs.replace_file("LAST.WPS", " 7\r\n", ReplaceOptions{.may_write_in_place = false}),
            Replacement::replaced);
  EXPECT_EQ(read_file("LAST.WPS"), " 7\r\n");
  EXPECT_EQ(read_file("COPY.WPS"), " 99\r\n");

  struct stat shm {};
  char other[] = "/dev/shm/kolpar-link-XXXXXX";
  if (::stat("/dev/shm", &shm) == 0 && shm.st_dev != before.st_dev && ::mkdtemp(other) != nullptr) {
    const std::string target = std::string(other) + "/last";
    write_file(target, " 1\r\n");
    ASSERT_EQ(::symlink(target.c_str(), "ELSE.WPS"), 0);
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    EXPECT_EQ(fs.replace_file("ELSE.WPS", " 2\r\n"), Replacement::written_in_place);
    EXPECT_EQ(read_file(target), " 2\r\n");
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ::unlink(target.c_str());
    ::rmdir(other);
  }
  EXPECT_EQ(temporaries_in("."), 0u);
}

// A WP directory the run may not write, with a state file and a log it may: the state file is
// written from its start and cut, the log appended to; a caller that never writes in place is
// refused with the directory's path, and a new file cannot be made.
TEST_F(PosixFilesTest, InADirectoryThatMayNotBeWrittenTheFilesThatMayAreWrittenInPlace) {
  make_directory("WP");
  write_file("WP/LAST.WPS", " 1234\r\n");
  write_file("WP/KOLPAR.LOG", "SP X\r\n");
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  if (::geteuid() == 0) {
    for (const char* path : {".", "WP", "WP/LAST.WPS", "WP/KOLPAR.LOG"}) {
      ASSERT_EQ(::chown(path, 65534, 65534), 0);
    }
  }
  ASSERT_EQ(::chmod("WP", 0555), 0);
  const int status = as_unprivileged([] {
    PosixFiles own;
    FileSystem fs(own);
    int wrong = 0;
    try {
      if (fs.replace_file("WP\\LAST.WPS", " 99\r\n") != Replacement::written_in_place) wrong |= 1;
      const FileHandle log = fs.open_file("WP\\KOLPAR.LOG", FileMode::append);
      fs.write_line(log, "entry");
      fs.close_file(log);
    } catch (const Failure&) {
      wrong |= 2;
    }
    try {
      fs.replace_file("WP\\LAST.WPS", " 5\r\n", ReplaceOptions{.may_write_in_place = false});
      wrong |= 4;
    } catch (const Failure& refused) {
      if (refused.code() != 75 || refused.context() != here() + "WP") wrong |= 8;
    }
    if (failure_code([&] { fs.replace_file("WP\\NEW.TXT", "x"); }) != 75) wrong |= 16;
    return wrong;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file("WP/LAST.WPS"), " 99\r\n");
  EXPECT_EQ(read_file("WP/KOLPAR.LOG"), "SP X\r\nentry\r\n");
  EXPECT_FALSE(file_exists("WP/NEW.TXT"));
  EXPECT_EQ(temporaries_in("WP"), 0u);
}

// A new file is the run's own, with the mode the umask leaves of rw-rw-rw-.
TEST_F(PosixFilesTest, ANewFileIsTheRunsOwnUnderItsUmask) {
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0777), 0);
  const int wrong = as_unprivileged([] {
    ::umask(022);
    PosixFiles own;
    FileSystem fs(own);
    if (failure_code([&] { fs.replace_file("NEW.TXT", "x"); }) != 0) return 1;
    struct stat st {};
    if (::stat("NEW.TXT", &st) != 0) return 2;
    return (st.st_mode & 07777) == 0644 && st.st_uid == ::geteuid() ? 0 : 3;
  });
  EXPECT_EQ(wrong, 0);
}

TEST_F(PosixFilesTest, LeftoverTemporariesOfTheUserAreRemovedAndNothingElse) {
  make_directory("WP");
  make_directory("OUT");
  write_file("OUT/TARGET", "kept");
  write_file("WP/KOLPAR-0123ABCD.TMP", "left by a stopped run");
  std::vector<std::string> kept = {"WP/KOLPAR-00000000.TMP", "WP/KOLPAR-11111111.TMP",
                                   "WP/kolpar-0123abcd.tmp", "WP/KOLPAR.TMP"};
  ASSERT_EQ(::symlink("../OUT/TARGET", "WP/KOLPAR-00000000.TMP"), 0);
  make_directory("WP/KOLPAR-11111111.TMP");
  write_file("WP/kolpar-0123abcd.tmp", "x");
  write_file("WP/KOLPAR.TMP", "x");
  if (::geteuid() == 0) {
    write_file("WP/KOLPAR-89ABCDEF.TMP", "somebody else's");
    ASSERT_EQ(::chown("WP/KOLPAR-89ABCDEF.TMP", 65534, 65534), 0);
    kept.emplace_back("WP/KOLPAR-89ABCDEF.TMP");
  }
  FileSystem fs(files);
  fs.remove_leftover_temporaries("WP\\");
  EXPECT_FALSE(file_exists("WP/KOLPAR-0123ABCD.TMP"));
  for (const std::string& name : kept) EXPECT_TRUE(file_exists(name)) << name;
  EXPECT_EQ(read_file("OUT/TARGET"), "kept");
  EXPECT_EQ(failure_code([&] { fs.remove_leftover_temporaries("NOWHERE"); }), 0);
}

TEST_F(PosixFilesTest, AWholeFileSystemIsBroughtToTheDisk) {
  make_directory("WP");
  write_file("WP/LAST.WPS", " 1\r\n");
  for (const char* name : {"", "WP\\", "WP", "WP\\LAST.WPS", "/dev/null"}) {
    EXPECT_EQ(failure_code([&] { files.sync_file_systems({name}); }), 0) << name;
  }
  // Nothing was written where there is no directory: nothing to flush.
  EXPECT_EQ(failure_code([&] { files.sync_file_systems({"NODIR\\X", "WP\\", "WP\\0L.WP"}); }), 0);
}

// A file that a root process creates in a directory another user owns is that user's, with the
// directory's group and the mode the umask leaves, however it comes to be made; the journal (a
// new file kept private) stays root's and 0600, and so does a file in a directory of root's.
TEST_F(PosixFilesTest, ARootProcessesNewFileInAnotherUsersDirectoryIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a root process gives its new files away";
  constexpr uid_t user = 65534;
  constexpr gid_t group = 65534;
  make_directory("TREE");
  make_directory("ROOTS");
  ASSERT_EQ(::chown("TREE", user, group), 0);
  ASSERT_EQ(::chmod("TREE", 0755), 0);
  ASSERT_EQ(::chmod("ROOTS", 0777), 0);
  // A dangling link of root's, which a run follows and creates through.
  ASSERT_EQ(::symlink("MADE.TXT", "TREE/LINK.TXT"), 0);
  struct Case {
    const char* what;
    std::function<void(FileSystem&)> create;
    const char* path;
    mode_t umask;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  const Case cases[] = {
      {"opened for appending (the state file, a text)",
       [](FileSystem& fs) { fs.close_file(fs.open_file("TREE\\LAST.WPS", FileMode::append)); },
       "TREE/LAST.WPS", 022, user, group, 0644},
      {"written at its start (the forward file)",
       [](FileSystem& fs) { fs.write_at("TREE\\CONTINUE.OUT", 0, "SP X\r\n"); },
       "TREE/CONTINUE.OUT", 022, user, group, 0644},
      {"a replacement of no file (the log)",
       [](FileSystem& fs) { fs.replace_file("TREE\\KOLPAR.LOG", "SP Y\r\n"); }, "TREE/KOLPAR.LOG",
       027, user, group, 0640},
      {"through a dangling link of root's",
       [](FileSystem& fs) { fs.write_at("TREE\\LINK.TXT", 0, "x"); }, "TREE/MADE.TXT", 022, user,
       group, 0644},
      {"the journal", [](FileSystem& fs) { fs.write_new_file("TREE\\KOLPAR.JNL", "j"); },
       "TREE/KOLPAR.JNL", 022, 0, 0, 0600},
      {"in a directory of root's",
       [](FileSystem& fs) { fs.write_at("ROOTS\\CONTINUE.OUT", 0, "SP X\r\n"); },
       "ROOTS/CONTINUE.OUT", 022, 0, 0, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mode_t mask = ::umask(c.umask);
    FileSystem fs(files);
    c.create(fs);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::lstat(c.path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  EXPECT_EQ(temporaries_in("TREE"), 0u);
}

// A file of two names is written in place only when the run's user owns it and nobody but root
// and that user may write its directory: then both names see the new bytes. Anywhere else a name
// may be one that somebody else linked to the run's file, so the file is replaced (an append goes
// into a copy renamed over it) and the other name keeps the old bytes. A message text is
// replaced wherever it stands.
TEST_F(PosixFilesTest, AFileOfTwoNamesIsWrittenInPlaceOnlyWhereNobodyElseWritesItsDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give directories and files away";
  struct Write {
    const char* what;
    const char* name;
    std::string old_bytes;
    std::function<void(FileSystem&, const Text&)> write;
    std::string new_bytes;
  };
  const Write writes[] = {
      {"the forward file, appended through the journal", "CONTINUE.OUT", "SP OLD\r\n",
       [](FileSystem& fs, const Text& name) { fs.write_at(name, 8, "SP NEW\r\n"); },
       "SP OLD\r\nSP NEW\r\n"},
      {"the log, appended at its end mark", "KOLPAR.LOG", "SP LOG\r\n\x1a",
       [](FileSystem& fs, const Text& name) {
         fs.place_append(name, fs.append_point(name), "entry\r\n");
       },
       "SP LOG\r\nentry\r\n"},
      {"the state file, replaced", "LAST.WPS", " 100\r\n",
       [](FileSystem& fs, const Text& name) { fs.replace_file(name, " 200\r\n"); }, " 200\r\n"},
  };
  struct Place {
    const char* what;
    uid_t directory_owner;
    mode_t directory_mode;
    uid_t file_owner;
    bool in_place;
  };
  const Place places[] = {
      {"root's directory that only root writes", 0, 0755, 0, true},
      {"root's directory, group-writable", 0, 02775, 0, false},
      {"root's directory that everybody writes, sticky", 0, 01777, 0, false},
      {"another user's directory", 65534, 0755, 0, false},
      {"root's directory, another user's file", 0, 0755, 65534, false},
  };
  make_directory("KEEP");
  int n = 0;
  for (const Place& place : places) {
    for (const Write& w : writes) {
      SCOPED_TRACE(std::string(w.what) + " in " + place.what);
      const std::string directory = "D" + std::to_string(n++);
      make_directory(directory);
      const std::string path = directory + "/" + w.name;
      const std::string other = "KEEP/" + directory + w.name;
      write_file(path, w.old_bytes);
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      ASSERT_EQ(::chown(path.c_str(), place.file_owner, place.file_owner), 0);
      ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
      ASSERT_EQ(::chown(directory.c_str(), place.directory_owner, place.directory_owner), 0);
      ASSERT_EQ(::chmod(directory.c_str(), place.directory_mode), 0);
      struct stat before {};
      ASSERT_EQ(::stat(path.c_str(), &before), 0);

      FileSystem fs(files);
      w.write(fs, directory + "\\" + w.name);
      EXPECT_EQ(read_file(path), w.new_bytes);
      EXPECT_EQ(read_file(other), place.in_place ? w.new_bytes : w.old_bytes);
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino == before.st_ino, place.in_place);
      // A replacement keeps the file's owner and mode.
      EXPECT_EQ(after.st_uid, place.file_owner);
      EXPECT_EQ(after.st_mode & 07777, 0644u);
      EXPECT_EQ(temporaries_in(directory), 0u);
    }
  }

  // The same outside root: a user's file of two names in a directory only that user writes is
  // written in place; once the directory's group may write it, the file is replaced.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "a user's group-writable directory" : "a directory only its user writes");
    const std::string directory = shared ? "USER2" : "USER1";
    const std::string path = directory + "/CONTINUE.OUT";
    const std::string other = "KEEP/" + directory + "CONTINUE.OUT";
    make_directory(directory);
    write_file(path, "SP OLD\r\n");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    for (const std::string& name : {path, directory}) {
      ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(directory.c_str(), shared ? 0775 : 0755), 0);
    const int status = as_unprivileged([&] {
      PosixFiles own;
      FileSystem fs(own);
      return failure_code([&] { fs.write_at(directory + "\\CONTINUE.OUT", 8, "SP NEW\r\n"); });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path), "SP OLD\r\nSP NEW\r\n");
    EXPECT_EQ(read_file(other), shared ? "SP OLD\r\n" : "SP OLD\r\nSP NEW\r\n");
  }

  // A text, even in a directory that only root writes.
  make_directory("MSG");
  write_file("MSG/BB1.MSG", "request\r\n");
  ASSERT_EQ(::link("MSG/BB1.MSG", "KEEP/BB1.MSG"), 0);
  write_file("MSG/BB2.MSG", "request\r\n");
  ASSERT_EQ(::link("MSG/BB2.MSG", "KEEP/BB2.MSG"), 0);
  FileSystem fs(files);
  EXPECT_EQ(fs.replace_file("MSG\\BB1.MSG", "reply\r\n", ReplaceOptions{.replace_linked = true}),
            Replacement::replaced);
  const std::optional<StagedReplacement> staged =
      fs.stage_replacement("MSG\\BB2.MSG", "reply\r\n", ReplaceOptions{.replace_linked = true});
  ASSERT_TRUE(staged.has_value());
  fs.finish_replacement(*staged, false);
  for (const char* text : {"BB1.MSG", "BB2.MSG"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_file(std::string("MSG/") + text), "reply\r\n");
    EXPECT_EQ(read_file(std::string("KEEP/") + text), "request\r\n");
  }
}

// A directory's entries, found as every call finds a name (another letter case too).
TEST_F(PosixFilesTest, ADirectorysEntriesAreBroughtToTheDisk) {
  make_directory("WP");
  write_file("WP/LAST.WPS", " 1\r\n");
  const struct {
    const char* directory;
    int failure;
  } cases[] = {
      {"", 0},
      {"WP\\", 0},
      {"wp", 0},
      {"NODIR\\", failure::path_not_found},
      {"WP\\LAST.WPS", failure::path_not_found},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_code([&] { files.sync_directory(c.directory); }), c.failure) << c.directory;
  }
}

}  // namespace
}  // namespace kolpar
