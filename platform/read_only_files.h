// The door of a dry run: the file system as a run finds it, read and never changed. It stands
// in front of the real door (or the memory one) and lets only reading through, so that a dry run
// cannot write even where a step of the run was not told that it is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "core/text.h"

namespace kolpar {

// Every opening asks the inner door only to read, whatever access it wants, and never to
// create. An opening that would have created a file (one that is not there, in a directory that
// is) gives an empty file of the door's own instead, which is never made: from then on the name
// stands for that empty file, as it would after the opening had made it. Every change (a write, a
// cut, a flush, a removal, a rename, a new file, attributes) is a fault of the program and throws
// std::logic_error, so that it ends the program as an internal error and never passes for a failure
// of the files.
class ReadOnlyFiles : public Files {
 public:
  explicit ReadOnlyFiles(Files& inner) : inner_(inner) {}
  ~ReadOnlyFiles() override = default;
  ReadOnlyFiles(const ReadOnlyFiles&) = delete;
  ReadOnlyFiles& operator=(const ReadOnlyFiles&) = delete;

  int open(const Text& name, Access access, bool create) override;
  std::size_t read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) override;
  std::int64_t size(int handle) override;
  FileIdentity identity(int handle) override;
  void close(int handle) override;
  std::vector<Text> matching_names(const Text& name) override;
  FileIdentity identity_of(const Text& name) override;
  ReplaceTarget replace_target(const Text& name) override;
  std::uint32_t temporary_number() override;
  FileFacts facts(const Text& name) override;
  Text boot_identity() override;

  // The changes: each throws std::logic_error naming itself.
  void write_at(int handle, std::int64_t offset, std::string_view bytes) override;
  void truncate(int handle, std::int64_t length) override;
  void sync(int handle) override;
  void remove(const Text& name) override;
  void replace(const Text& from, const Text& to, bool sync_directory) override;
  std::optional<int> create_new(const Text& name) override;
  void set_attributes(int handle, const Text& like) override;
  void sync_file_systems(const std::vector<Text>& names) override;

 private:
  // The empty file of an unmade name, or of an unmade file's handle; none for the inner door's.
  std::optional<std::uint64_t> unmade_name(const Text& name) const;
  std::optional<std::uint64_t> unmade_handle(int handle) const;

  Files& inner_;
  std::map<Text, std::uint64_t> unmade_names_;  // the names that openings would have made
  // The handles open on them: negative, so never the inner door's.
  std::map<int, std::uint64_t> unmade_handles_;
  int next_handle_ = -1;
};

}  // namespace kolpar
