// The dry run's door. A name that an opening would have made is kept in a table, with a number
// that gives its empty file an identity of its own (on no device the system has); its handles
// read nothing, and nothing of a dry run is ever written into them.
#include "platform/read_only_files.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "core/failure.h"

namespace kolpar {

namespace {

constexpr std::uint64_t unmade_device = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void refuse_change(const char* what, const Text& name) {
  throw std::logic_error(std::string("a dry run changes no file, yet it tried to ") + what +
                         (name.empty() ? std::string() : " " + name));
}

}  // namespace

std::optional<std::uint64_t> ReadOnlyFiles::unmade_name(const Text& name) const {
  const auto it = unmade_names_.find(name);
  if (it == unmade_names_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> ReadOnlyFiles::unmade_handle(int handle) const {
  const auto it = unmade_handles_.find(handle);
  if (it == unmade_handles_.end()) return std::nullopt;
  return it->second;
}

int ReadOnlyFiles::open(const Text& name, Access /*access*/, bool create) {
  std::optional<std::uint64_t> unmade = unmade_name(name);
  if (!unmade) {
    try {
      return inner_.open(name, Access::read_only, false);
    } catch (const Failure& refused) {
      // Not there, its directory there: the opening would have made it.
      if (!create || refused.code() != failure::file_not_found) throw;
    }
    unmade = unmade_names_.size() + 1;
    unmade_names_.emplace(name, *unmade);
  }
  const int handle = next_handle_--;
  unmade_handles_.emplace(handle, *unmade);
  return handle;
}

std::size_t ReadOnlyFiles::read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) {
  if (unmade_handle(handle)) return 0;
  return inner_.read_at(handle, offset, buffer, n);
}

std::int64_t ReadOnlyFiles::size(int handle) {
  if (unmade_handle(handle)) return 0;
  return inner_.size(handle);
}

FileIdentity ReadOnlyFiles::identity(int handle) {
  if (const auto unmade = unmade_handle(handle)) return FileIdentity{unmade_device, *unmade};
  return inner_.identity(handle);
}

void ReadOnlyFiles::close(int handle) {
  if (unmade_handles_.erase(handle) != 0) return;
  inner_.close(handle);
}

std::vector<Text> ReadOnlyFiles::matching_names(const Text& name) {
  if (unmade_name(name)) return {name};
  return inner_.matching_names(name);
}

FileIdentity ReadOnlyFiles::identity_of(const Text& name) {
  if (const auto unmade = unmade_name(name)) return FileIdentity{unmade_device, *unmade};
  return inner_.identity_of(name);
}

ReplaceTarget ReadOnlyFiles::replace_target(const Text& name) {
  return inner_.replace_target(name);
}

std::uint32_t ReadOnlyFiles::temporary_number() {
  return inner_.temporary_number();
}

FileFacts ReadOnlyFiles::facts(const Text& name) {
  if (unmade_name(name)) {
    // As the opening would have made it: the run's own, with one link.
    FileFacts made;
    made.kind = FileFacts::Kind::regular;
    made.owned_by_user = true;
    made.links = 1;
    made.mode = 0644;
    return made;
  }
  return inner_.facts(name);
}

Text ReadOnlyFiles::boot_identity() {
  return inner_.boot_identity();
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

}  // namespace kolpar
