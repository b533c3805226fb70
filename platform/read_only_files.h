// The door of a dry run: the file system as a run finds it, read and never changed. It stands
// in front of the real door (or the memory one) and lets only reading through, so that a dry run
// cannot write even where a step of the run was not told that it is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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

  // From now on the name reads as `bytes`, as it would once a replacement that the dry run
  // computed, and writes nothing of, had been made: a later request over the same text (a
  // second index record of one message) is then answered from the first one's reply, as in a
  // run. Nothing reaches the inner door.
  void stand_in(const Text& name, const Text& bytes);

  int open(const Text& name, Access access, bool create) override;
  int open_to_judge(const Text& name) override;
  std::size_t read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) override;
  std::int64_t size(int handle) override;
  FileIdentity identity(int handle) override;
  void close(int handle) override;
  std::vector<Text> matching_names(const Text& name) override;
  FileIdentity identity_of(const Text& name) override;
  ReplaceTarget replace_target(const Text& name) override;
  std::uint32_t temporary_number() override;
  FileFacts facts(const Text& name) override;
  FileFacts handle_facts(int handle) override;
  std::optional<int> open_unfollowed(const Text& name) override;
  std::uint32_t run_user() override { return inner_.run_user(); }
  Text user_name(std::uint32_t uid) override { return inner_.user_name(uid); }
  Text group_name(std::uint32_t gid) override { return inner_.group_name(gid); }
  Text boot_identity() override;
  // Holding a directory changes nothing in it: passed on.
  void hold_directory(const Text& directory) override;
  // The inner door's: a dry run names files by the paths a run names them by.
  Text path_of(const Text& name) override;

  // The changes: each throws std::logic_error naming itself.
  void write_at(int handle, std::int64_t offset, std::string_view bytes) override;
  void truncate(int handle, std::int64_t length) override;
  void sync(int handle) override;
  void remove(const Text& name) override;
  void replace(const Text& from, const Text& to, bool sync_directory) override;
  std::optional<int> create_new(const Text& name) override;
  void set_attributes(int handle, const Text& like) override;
  void sync_file_systems(const std::vector<Text>& names) override;
  void sync_directory(const Text& directory) override;

 private:
  // A file that the door keeps in place of the inner door's: one an opening would have made
  // (empty), or a stand-in.
  struct Kept {
    std::uint64_t number = 0;  // its identity, on no device the system has
    Text bytes;
  };
  const Kept* kept_name(const Text& name) const;
  const Kept* kept_handle(int handle) const;

  Files& inner_;
  std::map<Text, std::shared_ptr<const Kept>> kept_names_;
  // The handles open on them: negative, so never the inner door's. A handle keeps the file it
  // was opened on, as a replaced file stays readable through its open handles.
  std::map<int, std::shared_ptr<const Kept>> kept_handles_;
  std::uint64_t kept_numbers_ = 0;
  int next_handle_ = -1;
};

}  // namespace kolpar
