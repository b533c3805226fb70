// Scratch directories and whole-file helpers for the tests.
#include "platform/test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include "core/failure.h"
#include "platform/run_lock.h"

namespace kolpar::testing {

// Gives tests throwaway surroundings: a scratch working directory, program copies that other users
// can reach, whole-file helpers, and a child process that holds a run lock. The constructors do
// the setup and the destructors undo it, so a test's cleanup follows scope. Relative paths given
// to the file helpers resolve against the current directory, which a live ScratchDir has moved for
// the whole process.
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kolpar-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(pattern);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Leaves the tree before it is removed, so the process is not left in a deleted directory.
  std::filesystem::current_path(previous_, ignored);
  // Tests may leave read-only files and directories behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Comes before the increment, which is when the iterator opens this directory to descend, so
    // even one of mode 0 can be walked.
    chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ignored);
}

ProgramCopy::ProgramCopy(const std::string& program) {
  std::string pattern = "/tmp/kolpar-program-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  path_ = directory_ + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, path_);
  // mkdtemp makes the directory 0700, which would shut out the very users the copy is for.
  if (chmod(directory_.c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0) {
    throw std::runtime_error("chmod failed on " + path_);
  }
}

ProgramCopy::~ProgramCopy() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

const std::string& reachable_program(const std::string& program) {
  static std::map<std::string, std::unique_ptr<ProgramCopy>> copies;
  static std::map<std::string, std::string> reachable;
  const auto known = reachable.find(program);
  if (known != reachable.end()) return known->second;
  if (closed_to_others(program).empty()) return reachable[program] = program;
  auto copy = std::make_unique<ProgramCopy>(program);
  // References into a std::map survive later insertions, so callers may keep this one.
  const std::string& path = reachable[program] = copy->path();
  copies[program] = std::move(copy);
  return path;
}

std::string closed_to_others(const std::string& path) {
  std::filesystem::path at = std::filesystem::weakly_canonical(std::filesystem::absolute(path));
  for (;;) {
    struct stat st {};
    // Only directories are judged: a regular file's own mode and parts that do not exist are
    // passed over. The climb starts at the path itself, so for /a/b/tool with /a at 0700 and /a/b
    // at 0755 the answer is /a.
    if (stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IXOTH) == 0) {
      return at.string();
    }
    if (at == at.root_path() || !at.has_parent_path()) return {};
    at = at.parent_path();
  }
}

int failure_code(const std::function<void()>& action) {
  try {
    // Only a Failure becomes a number; any other exception passes through to the test.
    action();
  } catch (const Failure& failure) {
    return failure.code();
  }
  return 0;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing file " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void make_directory(const std::string& path) {
  std::filesystem::create_directories(path);
}

HeldRunLock::HeldRunLock(const std::string& directory) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  holder_ = ::fork();
  if (holder_ < 0) throw std::runtime_error("fork failed");
  if (holder_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes its holders with it
    ::close(ready[0]);
    const char taken = take_directory_lock(directory, {}).state == DirectoryLock::State::taken;
    if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
    ::close(ready[1]);
    for (;;) ::pause();  // until killed: its locks end with it
  }
  ::close(ready[1]);
  char taken = 0;
  // Waits until the child has tried the lock. If the child dies before reporting, read returns 0,
  // since the parent's own write end is closed by now.
  const bool told = ::read(ready[0], &taken, 1) == 1;
  ::close(ready[0]);
  EXPECT_TRUE(told && taken != 0) << "the lock of " << directory << " is not taken";
}

HeldRunLock::~HeldRunLock() {
  ::kill(holder_, SIGKILL);
  // Once the child is reaped its descriptors are closed, so the next run can take the lock at
  // once.
  int status = 0;
  ::waitpid(holder_, &status, 0);
}

}  // namespace kolpar::testing
