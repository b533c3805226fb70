// Helpers for tests: a scratch directory that is the current directory while it lives, and
// whole-file reads and writes in it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/platform.h"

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

// The failure number that `action` ends with, 0 when it ends without a failure.
int failure_code(const std::function<void()>& action);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // fails the test when missing
bool file_exists(const std::string& path);
void make_directory(const std::string& path);

// Passes every call on to the files beneath and notes its kind ("open", "read", "write",
// "size", "truncate", "identity", "close", "match", "identity_of", "remove"), so that a test
// can pin the calls one step costs.
class CallLog : public Files {
 public:
  explicit CallLog(Files& inner) : inner_(inner) {}
  int open(const Text& name, Access access, bool create) override;
  std::size_t read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) override;
  void write_at(int handle, std::int64_t offset, std::string_view bytes) override;
  std::int64_t size(int handle) override;
  void truncate(int handle, std::int64_t length) override;
  FileIdentity identity(int handle) override;
  void close(int handle) noexcept override;
  std::vector<Text> matching_names(const Text& name) override;
  FileIdentity identity_of(const Text& name) override;
  void remove(const Text& name) override;

  std::vector<std::string> calls;

 private:
  Files& inner_;
};

}  // namespace kolpar::testing
