// The run lock between processes: every lock is taken in a forked child, so the test program
// itself never holds one.
#include "platform/run_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "platform/test_support.h"

namespace kolpar {
namespace {

using State = DirectoryLock::State;

// Runs `action` in a child and gives its exit status; -1 when it did not exit.
int in_child(const std::function<int()>& action) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(action());
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The state of the lock that a child takes on `directory` (a DOS name), as a number.
int state_in_child(const Text& directory) {
  return in_child([&] { return static_cast<int>(take_directory_lock(directory, {}).state); });
}

TEST(RunLock, OneRunPerDirectoryUntilTheHolderEnds) {
  testing::ScratchDir scratch;
  testing::make_directory("other");

  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const DirectoryLock lock = take_directory_lock("", {});
    // Taken again in the same process: the same directory is not locked twice.
    const bool again = take_directory_lock(".\\", {}).state == State::taken;
    char answer = lock.state == State::taken && again ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
    char go;
    ssize_t ignored = ::read(release[0], &go, 1);  // holds the lock until told to end
    (void)ignored;
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');

  EXPECT_EQ(state_in_child(""), static_cast<int>(State::held));
  EXPECT_EQ(state_in_child("other"), static_cast<int>(State::taken));
  const int named = in_child([&scratch] {
    const DirectoryLock lock = take_directory_lock("", {});
    return lock.directory_path + "/" == scratch.path() ? 0 : 1;
  });
  EXPECT_EQ(named, 0) << "the held directory is named by its absolute path";

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(state_in_child(""), static_cast<int>(State::taken));

  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Drops root in a child for good: to nobody, with no other group.
bool become_nobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// A lock file made by the run gets the rights of the directory's writers, set on the descriptor
// whatever the umask: nobody else may open it, not even to read.
TEST(RunLock, ACreatedLockFileHasTheRightsOfTheDirectorysWriters) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the directories other owners";
  struct Case {
    const char* name;
    mode_t directory_mode;
    uid_t directory_owner;
    gid_t directory_group;
    mode_t mode;  // of the lock file made
    uid_t owner;
    gid_t group;
  };
  const Case cases[] = {
      {"root's directory, written by root alone", 0755, 0, 0, 0600, 0, 0},
      {"root's directory, written by its group", 0775, 0, 65534, 0660, 0, 65534},
      {"a setgid directory of a group", 02770, 0, 65534, 0660, 0, 65534},
      {"another user's directory: hers", 0755, 65534, 65534, 0600, 65534, 65534},
      {"another user's group directory: hers, the group's", 02775, 65534, 0, 0660, 65534, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir scratch;
    testing::make_directory("d");
    ASSERT_EQ(::chown("d", c.directory_owner, c.directory_group), 0);
    ASSERT_EQ(::chmod("d", c.directory_mode), 0);
    EXPECT_EQ(in_child([] {
                ::umask(077);
                return static_cast<int>(take_directory_lock("d", {}).state);
              }),
              static_cast<int>(State::taken));
    struct stat st {};
    ASSERT_EQ(::lstat("d/KOLPAR.LCK", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_size, 0);
  }
}

// A lock file that is there but is no regular file, or that the run's user may not open, keeps
// the run out for good (no waiting helps): what it is, in words. A directory the user may not
// write and that holds none is not locked, and nothing is made in it.
TEST(RunLock, ALockFileThatCannotBeOpenedIsToldAndNeverFollowed) {
  struct Case {
    const char* name;
    std::function<void()> make;  // in the directory "d"
    bool as_nobody;
    State state;
    const char* reason;
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"a symbolic link to a file", [] { ASSERT_EQ(::symlink("../target", "d/KOLPAR.LCK"), 0); },
       false, State::cannot_open, "a symbolic link"},
      {"a dangling symbolic link", [] { ASSERT_EQ(::symlink("../made", "d/KOLPAR.LCK"), 0); },
       false, State::cannot_open, "a symbolic link"},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("d/KOLPAR.LCK", 0666), 0); }, false, State::cannot_open,
       "a FIFO"},
      {"a directory", [] { testing::make_directory("d/KOLPAR.LCK"); }, false, State::cannot_open,
       "a directory"},
      {"another user's 0600 file", [] { testing::write_file("d/KOLPAR.LCK", ""); }, true,
       State::cannot_open, "Permission denied"},
      {"none, in a directory she may not write", nothing, true, State::unguarded, ""},
      {"a file she may write, in a directory she may not",
       [] {
         testing::write_file("d/KOLPAR.LCK", "");
         ASSERT_EQ(::chmod("d/KOLPAR.LCK", 0666), 0);
       },
       true, State::taken, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    testing::ScratchDir scratch;
    ASSERT_EQ(::chmod(".", 0755), 0);
    testing::make_directory("d");
    testing::write_file("target", "root's own\n");
    c.make();
    const int result = in_child([&c] {
      if (c.as_nobody && !become_nobody()) return 100;
      const DirectoryLock lock = take_directory_lock("d", {});
      if (lock.reason != c.reason) return 101;
      return static_cast<int>(lock.state);
    });
    EXPECT_EQ(result, static_cast<int>(c.state)) << "100: not dropped; 101: another reason";
    EXPECT_EQ(testing::read_file("target"), "root's own\n");
    EXPECT_FALSE(testing::file_exists("made")) << "a link is never followed";
    if (c.state == State::unguarded) {
      EXPECT_FALSE(testing::file_exists("d/KOLPAR.LCK"));
    }
  }
}

// Started with the standard streams closed (">&- 2>&-" from a cron line): the descriptors of the
// locks stay above them, closed on exec, and the numbers 0 to 2 stay free for the streams.
TEST(RunLock, TheDescriptorsStayAboveTheStandardStreams) {
  testing::ScratchDir scratch;
  testing::make_directory("sub");
  struct stat here {};
  ASSERT_EQ(::stat(".", &here), 0);
  const int result = in_child([&here] {
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    if (take_directory_lock("", {}).state != State::taken) return 1;
    if (take_directory_lock("sub", {}).state != State::taken) return 2;
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) return 3;  // a lock's descriptor under a stream's number
    }
    const std::optional<int> held = held_directory(here.st_dev, here.st_ino);
    if (!held || *held <= 2) return 4;
    if ((::fcntl(*held, F_GETFD) & FD_CLOEXEC) == 0) return 5;
    if (held_directory(here.st_dev, here.st_ino + 1000003)) return 6;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kolpar
