// Helpers for tests: a scratch directory that is the current directory while it lives, and
// whole-file reads and writes in it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace kolpar::testing {

// A door that passes every call on to the door beneath: a test's door overrides only the calls
// it watches or changes (a name log, a swap at an opening). The calls with a door's own default
// (open_to_judge, open_unfollowed, the user names, path_of) keep that default unless overridden.
class ForwardingFiles : public Files {
 public:
  explicit ForwardingFiles(Files& inner) : inner_(inner) {}
  int open(const Text& name, Access access, bool create) override {
    return inner_.open(name, access, create);
  }
  std::size_t read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) override {
    return inner_.read_at(handle, offset, buffer, n);
  }
  void write_at(int handle, std::int64_t offset, std::string_view bytes) override {
    inner_.write_at(handle, offset, bytes);
  }
  std::int64_t size(int handle) override { return inner_.size(handle); }
  void truncate(int handle, std::int64_t length) override { inner_.truncate(handle, length); }
  FileIdentity identity(int handle) override { return inner_.identity(handle); }
  void sync(int handle) override { inner_.sync(handle); }
  void close(int handle) override { inner_.close(handle); }
  std::vector<Text> matching_names(const Text& name) override {
    return inner_.matching_names(name);
  }
  FileIdentity identity_of(const Text& name) override { return inner_.identity_of(name); }
  void remove(const Text& name) override { inner_.remove(name); }
  void replace(const Text& from, const Text& to, bool sync_directory) override {
    inner_.replace(from, to, sync_directory);
  }
  ReplaceTarget replace_target(const Text& name) override { return inner_.replace_target(name); }
  std::uint32_t temporary_number() override { return inner_.temporary_number(); }
  std::optional<int> create_new(const Text& name) override { return inner_.create_new(name); }
  void set_attributes(int handle, const Text& like) override {
    inner_.set_attributes(handle, like);
  }
  FileFacts facts(const Text& name) override { return inner_.facts(name); }
  FileFacts handle_facts(int handle) override { return inner_.handle_facts(handle); }
  std::uint32_t run_user() override { return inner_.run_user(); }
  void hold_directory(const Text& directory) override { inner_.hold_directory(directory); }
  void sync_file_systems(const std::vector<Text>& names) override {
    inner_.sync_file_systems(names);
  }
  void sync_directory(const Text& directory) override { inner_.sync_directory(directory); }
  Text boot_identity() override { return inner_.boot_identity(); }

 protected:
  Files& inner() { return inner_; }

 private:
  Files& inner_;
};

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

// The program itself where every user may reach it; else a copy that any user may run (a
// ProgramCopy), made once and kept until the process ends. For a test that runs a program as
// another user: call it before the fork.
const std::string& reachable_program(const std::string& program);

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
