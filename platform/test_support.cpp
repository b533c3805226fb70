// Scratch directories and whole-file helpers for the tests.
#include "platform/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/failure.h"

namespace kolpar::testing {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kolpar-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(pattern);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  // Tests may leave read-only files and directories behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ignored);
}

int failure_code(const std::function<void()>& action) {
  try {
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
  return lstat(path.c_str(), &st) == 0;
}

void make_directory(const std::string& path) {
  std::filesystem::create_directories(path);
}

int CallLog::open(const Text& name, Access access, bool create) {
  calls.emplace_back("open");
  return inner_.open(name, access, create);
}

std::size_t CallLog::read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) {
  calls.emplace_back("read");
  return inner_.read_at(handle, offset, buffer, n);
}

void CallLog::write_at(int handle, std::int64_t offset, std::string_view bytes) {
  calls.emplace_back("write");
  inner_.write_at(handle, offset, bytes);
}

std::int64_t CallLog::size(int handle) {
  calls.emplace_back("size");
  return inner_.size(handle);
}

void CallLog::truncate(int handle, std::int64_t length) {
  calls.emplace_back("truncate");
  inner_.truncate(handle, length);
}

FileIdentity CallLog::identity(int handle) {
  calls.emplace_back("identity");
  return inner_.identity(handle);
}

void CallLog::close(int handle) noexcept {
  calls.emplace_back("close");
  inner_.close(handle);
}

std::vector<Text> CallLog::matching_names(const Text& name) {
  calls.emplace_back("match");
  return inner_.matching_names(name);
}

FileIdentity CallLog::identity_of(const Text& name) {
  calls.emplace_back("identity_of");
  return inner_.identity_of(name);
}

void CallLog::remove(const Text& name) {
  calls.emplace_back("remove");
  inner_.remove(name);
}

}  // namespace kolpar::testing
