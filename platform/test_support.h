// Helpers for tests: a scratch directory that is the current directory while it lives, and
// whole-file reads and writes in it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace kolpar::testing {

// Makes a fresh directory under the system's temporary directory and makes it the current
// directory; on destruction goes back and removes the tree.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // The directory's absolute path, ending in "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// A copy of a program, for a test that runs it as another user: the build folder may lie where
// only its owner may go (a clone under `mktemp -d`, a home directory of mode 0700), so the copy
// stands in a fresh directory under /tmp made 0755, itself 0755; on destruction both are
// removed.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& program);
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

// The first directory on the way to `path` (an absolute one, or one relative to the current
// directory) that a user other than its owner and group cannot enter; empty when there is none.
std::string closed_to_others(const std::string& path);

// The failure number that `action` ends with, 0 when it ends without a failure.
int failure_code(const std::function<void()>& action);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // fails the test when missing
bool file_exists(const std::string& path);
void make_directory(const std::string& path);

// The lock that a run takes on a directory (a Linux path, "." the current one), taken and held
// by a child process, as a second run holds it, until the value goes. The child locks as every
// run does, so KOLPAR.LCK is made when missing.
class HeldRunLock {
 public:
  explicit HeldRunLock(const std::string& directory);
  ~HeldRunLock();
  HeldRunLock(const HeldRunLock&) = delete;
  HeldRunLock& operator=(const HeldRunLock&) = delete;

 private:
  pid_t holder_ = -1;  // killed to let the lock go
};

}  // namespace kolpar::testing
