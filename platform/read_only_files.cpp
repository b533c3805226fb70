// The dry run's door. A name that an opening would have made, or that stands in for a
// replacement, is kept in a table with its bytes and a number that gives it an identity of its
// own (on no device the system has); nothing of a dry run is ever written into it.
#include "platform/read_only_files.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "core/failure.h"

namespace kolpar {

namespace {

constexpr std::uint64_t kept_device = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void refuse_change(const char* what, const Text& name) {
  throw std::logic_error(std::string("a dry run changes no file, yet it tried to ") + what +
                         (name.empty() ? std::string() : " " + name));
}

}  // namespace

const ReadOnlyFiles::Kept* ReadOnlyFiles::kept_name(const Text& name) const {
  const auto it = kept_names_.find(name);
  return it == kept_names_.end() ? nullptr : it->second.get();
}

const ReadOnlyFiles::Kept* ReadOnlyFiles::kept_handle(int handle) const {
  const auto it = kept_handles_.find(handle);
  return it == kept_handles_.end() ? nullptr : it->second.get();
}

void ReadOnlyFiles::stand_in(const Text& name, const Text& bytes) {
  kept_names_[name] = std::make_shared<const Kept>(Kept{++kept_numbers_, bytes});
}

int ReadOnlyFiles::open(const Text& name, Access /*access*/, bool create) {
  auto kept = kept_names_.find(name);
  if (kept == kept_names_.end()) {
    try {
      return inner_.open(name, Access::read_only, false);
    } catch (const Failure& refused) {
      // Not there, its directory there: the opening would have made it.
      if (!create || refused.code() != failure::file_not_found) throw;
    }
    kept = kept_names_.emplace(name, std::make_shared<const Kept>(Kept{++kept_numbers_, {}})).first;
  }
  const int handle = next_handle_--;
  kept_handles_.emplace(handle, kept->second);
  return handle;
}

int ReadOnlyFiles::open_to_judge(const Text& name) {
  if (kept_names_.count(name) != 0) return open(name, Access::read_only, false);
  return inner_.open_to_judge(name);
}

std::size_t ReadOnlyFiles::read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) {
  const Kept* kept = kept_handle(handle);
  if (kept == nullptr) return inner_.read_at(handle, offset, buffer, n);
  const auto start = static_cast<std::uint64_t>(offset < 0 ? 0 : offset);
  if (start >= kept->bytes.size()) return 0;
  return kept->bytes.copy(buffer, n, static_cast<std::size_t>(start));
}

std::int64_t ReadOnlyFiles::size(int handle) {
  const Kept* kept = kept_handle(handle);
  return kept == nullptr ? inner_.size(handle) : static_cast<std::int64_t>(kept->bytes.size());
}

FileIdentity ReadOnlyFiles::identity(int handle) {
  const Kept* kept = kept_handle(handle);
  return kept == nullptr ? inner_.identity(handle) : FileIdentity{kept_device, kept->number};
}

void ReadOnlyFiles::close(int handle) {
  if (kept_handles_.erase(handle) != 0) return;
  inner_.close(handle);
}

std::vector<Text> ReadOnlyFiles::matching_names(const Text& name) {
  if (kept_name(name) != nullptr) return {name};
  return inner_.matching_names(name);
}

FileIdentity ReadOnlyFiles::identity_of(const Text& name) {
  if (const Kept* kept = kept_name(name)) return FileIdentity{kept_device, kept->number};
  return inner_.identity_of(name);
}

ReplaceTarget ReadOnlyFiles::replace_target(const Text& name) {
  return inner_.replace_target(name);
}

Text ReadOnlyFiles::path_of(const Text& name) {
  return inner_.path_of(name);
}

std::uint32_t ReadOnlyFiles::temporary_number() {
  return inner_.temporary_number();
}

namespace {

// What a kept file is as the opening or the replacement would have left it: a file of the run's
// own.
FileFacts kept_facts(const std::string& bytes) {
  FileFacts made;
  made.kind = FileFacts::Kind::regular;
  made.owned_by_user = true;
  made.links = 1;
  made.mode = 0644;
  made.size = static_cast<std::int64_t>(bytes.size());
  return made;
}

}  // namespace

FileFacts ReadOnlyFiles::facts(const Text& name) {
  if (const Kept* kept = kept_name(name)) {
    return kept_facts(kept->bytes);
  }
  return inner_.facts(name);
}

FileFacts ReadOnlyFiles::handle_facts(int handle) {
  if (const Kept* kept = kept_handle(handle)) {
    return kept_facts(kept->bytes);
  }
  return inner_.handle_facts(handle);
}

std::optional<int> ReadOnlyFiles::open_unfollowed(const Text& name) {
  if (kept_name(name) != nullptr) return open(name, Access::read_only, false);
  return inner_.open_unfollowed(name);
}

Text ReadOnlyFiles::boot_identity() {
  return inner_.boot_identity();
}

void ReadOnlyFiles::hold_directory(const Text& directory) {
  inner_.hold_directory(directory);
}

void ReadOnlyFiles::write_at(int /*handle*/, std::int64_t /*offset*/, std::string_view /*bytes*/) {
  refuse_change("write", {});
}

void ReadOnlyFiles::truncate(int /*handle*/, std::int64_t /*length*/) {
  refuse_change("cut a file", {});
}

void ReadOnlyFiles::sync(int /*handle*/) {
  refuse_change("flush a file", {});
}

void ReadOnlyFiles::remove(const Text& name) {
  refuse_change("remove", name);
}

void ReadOnlyFiles::replace(const Text& from, const Text& /*to*/, bool /*sync_directory*/) {
  refuse_change("rename", from);
}

std::optional<int> ReadOnlyFiles::create_new(const Text& name) {
  refuse_change("create", name);
}

void ReadOnlyFiles::set_attributes(int /*handle*/, const Text& /*like*/) {
  refuse_change("set attributes", {});
}

void ReadOnlyFiles::sync_file_systems(const std::vector<Text>& /*names*/) {
  refuse_change("flush the file systems", {});
}

void ReadOnlyFiles::sync_directory(const Text& directory) {
  refuse_change("flush the directory", directory);
}

}  // namespace kolpar
