// The run lock between processes: every lock is taken in a forked child, so the test program
// itself never holds one.
#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_support.h"

namespace kolpar {
namespace {

// Runs take_run_lock in a child in `directory` and gives its answer.
bool lock_taken_by_child(const std::string& directory) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(2);
    ::_exit(take_run_lock() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2);
  return WEXITSTATUS(status) == 0;
}

TEST(RunLock, OneRunPerDirectoryUntilTheHolderEnds) {
  testing::ScratchDir scratch;
  testing::make_directory("other");

  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    char answer = take_run_lock() ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
    char go;
    ssize_t ignored = ::read(release[0], &go, 1);  // holds the lock until told to end
    (void)ignored;
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');

  EXPECT_FALSE(lock_taken_by_child(scratch.path()));
  EXPECT_TRUE(lock_taken_by_child(scratch.path() + "other"));

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(lock_taken_by_child(scratch.path()));

  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace kolpar
