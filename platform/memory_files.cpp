// The in-memory file system of the tests. Names are stored with "/" turned into "\", so both
// separators name the same file; nothing else about a name is changed.
#include "platform/memory_files.h"

#include <algorithm>
#include <string>

#include "core/failure.h"
#include "platform/dos_names.h"

namespace kolpar {
namespace {

// Every file here reports this one device, so two identities differ by their inode alone. Inode
// numbers come from a counter that only goes up, so a removed file's number is not given to a new
// one.
constexpr std::uint64_t memory_device = 1;
// The uid of the run's user in memory.
constexpr std::uint32_t memory_user = 500;

// `files_` and the directory sets are searched by this key, while failures, handles and the
// written and removed lists mostly keep the caller's spelling. Case is not folded: "a.bb" and
// "A.BB" are two files.
Text key_of(const Text& name) {
  Text key = name;
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

// The path of a name for messages: the files lie below "/bbs", the current directory.
Text memory_path(const Text& name) {
  // "\X" becomes "/X", but "C:\X" becomes "/bbs/C:/X": a drive letter has no root of its own in
  // memory.
  Text path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path.starts_with('/') ? path : "/bbs/" + path;
}

// A refusal about the file `name`: the failure names it, with its path.
[[noreturn]] void refuse(int code, const Text& name) {
  throw Failure(code, FailedFile{name, memory_path(name), {}});
}

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// Most operations call this before `check_injection`, so a name refused here is not counted as an
// operation. `matching_names` and `identity_of` record the operation first.
void check_valid_name(const Text& name) {
  if (has_nul(name) || has_wildcard(name)) refuse(failure::bad_file_name, name);
}

// The directory part of a key: everything before its last separator, or nullopt for a name in
// the current directory.
std::optional<Text> directory_of(const Text& key) {
  // "A\B\X" gives "A\B", "\X" gives an empty text and "X" gives nullopt. "C:X" has no separator
  // and so counts as a name in the current directory.
  const std::size_t last = key.rfind('\\');
  if (last == Text::npos) return std::nullopt;
  return key.substr(0, last);
}

// A directory part that names the root ("" for "\X") or a drive's root ("C:") always exists.
bool is_root(const Text& directory) {
  return directory.empty() || (directory.size() == 2 && directory[1] == ':' &&
                               ((directory[0] >= 'A' && directory[0] <= 'Z') ||
                                (directory[0] >= 'a' && directory[0] <= 'z')));
}

}  // namespace

Text MemoryFiles::path_of(const Text& name) {
  return memory_path(name);
}

void MemoryFiles::check_injection(FileOp op, const Text& name) {
  // Recorded before any refusal, so a failing operation takes a number too. The first operation is
  // number 1, which leaves 0 free to mean that `stop_at_` or `fail_at_` is off.
  operations_.push_back(FileOperation{op, name});
  const std::size_t n = operations_.size();
  // Every later operation throws as well: a stopped process does no more work, not even while its
  // callers clean up. This is tested first, so a stop wins over a failure set for the same number.
  if (stop_at_ != 0 && n >= stop_at_) throw Stopped();
  // With `fail_at_` 3, operation 3 is refused and operation 4 goes on, unless `fail_from_then_on_`
  // is set; then 4 and all after it are refused too.
  if (fail_at_ != 0 && (n == fail_at_ || (fail_from_then_on_ && n > fail_at_))) {
    refuse(fail_at_code_, name);
  }
  // A rule with `after` 2 lets two matching operations succeed and refuses from the third on. An
  // empty `name_part` is found in every name, so such a rule applies to all files.
  for (const Injection& injection : injections_) {
    if (injection.op == op && name.find(injection.name_part) != Text::npos &&
        injection.succeeded >= injection.after) {
      refuse(injection.code, name);
    }
  }
}

// The counterpart of `check_injection`, called with the same operation and name once the work is
// done. An operation refused in between does not reach it and so does not use up a rule's `after`.
void MemoryFiles::note_success(FileOp op, const Text& name) {
  for (Injection& injection : injections_) {
    if (injection.op == op && name.find(injection.name_part) != Text::npos) ++injection.succeeded;
  }
}

// Only the nearest directory is looked up. That is enough because `make_directory` stores every
// parent along with a directory.
void MemoryFiles::check_directory(const Text& key) const {
  const std::optional<Text> directory = directory_of(key);
  if (!directory || is_root(*directory)) return;
  if (directories_.count(*directory) == 0) refuse(failure::path_not_found, key);
}

// For operations that add, remove or rename an entry. Writing to a file that already exists does
// not come here, as on Linux, where the directory's permission does not govern the file's
// contents.
void MemoryFiles::check_directory_writable(const Text& key) const {
  const std::optional<Text> directory = directory_of(key);
  if (read_only_directories_.count(directory.value_or(Text())) != 0) {
    refuse(failure::path_file_access_error, key);
  }
}

void MemoryFiles::note_written(const Text& name) {
  // The set keeps a name from being listed twice, the list keeps the order of the first writes.
  // Names are compared as spelled, so "A/B" and "A\B" are two entries.
  if (written_names_.insert(name).second) written_.push_back(name);
}

// `close` erases the entry, so a closed handle fails here like one that was never given out. The
// reference points into `handles_` and must not be used after that handle is erased.
MemoryFiles::Handle& MemoryFiles::handle_entry(int handle) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) fail(failure::bad_file_number, "handle " + std::to_string(handle));
  return it->second;
}

int MemoryFiles::open(const Text& name, Access access, bool create) {
  return open_node(name, access, create, false);
}

// The judged opening lets a FIFO through, so that the caller can ask `handle_facts` what it has
// opened instead of being refused.
int MemoryFiles::open_to_judge(const Text& name) {
  return open_node(name, Access::read_only, false, true);
}

int MemoryFiles::open_node(const Text& name, Access access, bool create, bool judged) {
  check_valid_name(name);
  check_injection(FileOp::open, name);
  const Text key = key_of(name);
  // A directory is refused before the files are searched, whatever the access and also with
  // `create` set.
  if (directories_.count(key) != 0) refuse(failure::path_file_access_error, name);
  check_directory(key);
  auto it = files_.find(key);
  // As on Linux, a FIFO opened for reading is refused at once; one opened for writing when it is
  // first measured, read or written.
  if (it != files_.end() && it->second->fifo && access == Access::read_only && !judged) {
    refuse(failure::path_file_access_error, name);
  }
  // The directory's write permission matters only on this path, where a new entry is made. The new
  // file counts as written at once, even if no byte follows; opening an existing one does not.
  if (it == files_.end()) {
    if (!create) refuse(failure::file_not_found, name);
    check_directory_writable(key);
    auto node = std::make_shared<Node>();
    node->inode = next_inode_++;
    it = files_.emplace(key, std::move(node)).first;
    note_written(name);
  } else if (it->second->read_only && access != Access::read_only) {
    refuse(failure::path_file_access_error, name);
  }
  note_success(FileOp::open, name);
  const int handle = next_handle_++;
  // The handle shares the node with `files_`. A file removed or replaced while open therefore
  // stays readable and writable through its handle, as an unlinked file does on Linux.
  handles_.emplace(handle, Handle{it->second, name, access});
  return handle;
}

// A missing file is an answer here, not a failure, though a missing directory still is one. FIFOs
// are opened too: their kind is not looked at.
std::optional<int> MemoryFiles::open_unfollowed(const Text& name) {
  check_valid_name(name);
  check_injection(FileOp::open, name);
  const Text key = key_of(name);
  check_directory(key);
  const auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  note_success(FileOp::open, name);
  const int handle = next_handle_++;
  handles_.emplace(handle, Handle{it->second, name, Access::read_only});
  return handle;
}

std::size_t MemoryFiles::read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) {
  // The refusals ahead of `check_injection` concern the handle and the arguments; a call that
  // fails them is not recorded as an operation.
  Handle& h = handle_entry(handle);
  // A descriptor opened for writing only cannot be read.
  if (h.access == Access::write_only) refuse(failure::path_file_access_error, h.name);
  if (offset < 0) refuse(failure::invalid_argument, h.name);
  if (h.node->fifo) refuse(failure::path_file_access_error, h.name);
  check_injection(FileOp::read, h.name);
  const Text& bytes = h.node->bytes;
  std::size_t count = 0;
  const auto start = static_cast<std::uint64_t>(offset);
  // A start at or past the end reads nothing and returns 0. Otherwise the count is cut to what is
  // left: 512 bytes asked at offset 8 of a 10-byte file give 2.
  if (start < bytes.size()) {
    count = std::min(n, bytes.size() - static_cast<std::size_t>(start));
    std::copy_n(bytes.data() + start, count, buffer);
  }
  note_success(FileOp::read, h.name);
  return count;
}

void MemoryFiles::write_at(int handle, std::int64_t offset, std::string_view bytes) {
  Handle& h = handle_entry(handle);
  // The node's flag is tested on each write, not only at opening, so a file made read-only later
  // refuses writes through handles that are already open.
  if (h.access == Access::read_only || h.node->read_only) {
    refuse(failure::path_file_access_error, h.name);
  }
  if (offset < 0) refuse(failure::invalid_argument, h.name);
  if (h.node->fifo) refuse(failure::path_file_access_error, h.name);
  check_injection(FileOp::write, h.name);
  Text& data = h.node->bytes;
  const auto start = static_cast<std::size_t>(offset);
  // Writing past the end fills the gap with NUL bytes: 2 bytes written at offset 5 of a 3-byte
  // file make it 7 long, with bytes 3 and 4 zero. A write inside the file leaves its length alone.
  if (data.size() < start + bytes.size()) data.resize(start + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(start));
  note_written(h.name);
  note_success(FileOp::write, h.name);
}

std::int64_t MemoryFiles::size(int handle) {
  Handle& h = handle_entry(handle);
  if (h.node->fifo) refuse(failure::path_file_access_error, h.name);
  check_injection(FileOp::size, h.name);
  note_success(FileOp::size, h.name);
  return static_cast<std::int64_t>(h.node->bytes.size());
}

void MemoryFiles::truncate(int handle, std::int64_t length) {
  Handle& h = handle_entry(handle);
  if (h.access == Access::read_only || h.node->read_only) {
    refuse(failure::path_file_access_error, h.name);
  }
  if (length < 0) refuse(failure::invalid_argument, h.name);
  check_injection(FileOp::truncate, h.name);
  // A length beyond the present end makes the file grow, filled with NUL bytes.
  h.node->bytes.resize(static_cast<std::size_t>(length), '\0');
  note_written(h.name);
  note_success(FileOp::truncate, h.name);
}

FileIdentity MemoryFiles::identity(int handle) {
  Handle& h = handle_entry(handle);
  check_injection(FileOp::identity, h.name);
  note_success(FileOp::identity, h.name);
  // Taken from the node the handle holds, not from its name: after a `replace` the handle still
  // tells the identity of the file that was opened.
  return FileIdentity{memory_device, h.node->inode};
}

// There is nothing to flush in memory. The call exists to be recorded in its place among the
// operations and to fail when a test wants it to.
void MemoryFiles::sync(int handle) {
  Handle& h = handle_entry(handle);
  check_injection(FileOp::sync, h.name);
  note_success(FileOp::sync, h.name);
}

void MemoryFiles::close(int handle) {
  const auto it = handles_.find(handle);
  // An unknown handle is ignored and not recorded, so closing twice does no harm.
  if (it == handles_.end()) return;
  // Copied, because the erase destroys the entry while the name is still needed for the record and
  // for a refusal.
  const Text name = it->second.name;
  // The handle is let go of first: a closing that fails, or a stopped process, holds it no more.
  handles_.erase(it);
  check_injection(FileOp::close, name);
  note_success(FileOp::close, name);
}

std::vector<Text> MemoryFiles::matching_names(const Text& name) {
  check_injection(FileOp::list, name);
  if (has_nul(name)) refuse(failure::bad_file_name, name);
  const Text key = key_of(name);
  const std::size_t last = key.rfind('\\');
  // For "MSG/BB*.MSG" this is 4 and the pattern is "BB*.MSG". `key_of` changes characters one for
  // one, so the same offset also cuts the caller's own spelling.
  const std::size_t part_start = last == Text::npos ? 0 : last + 1;
  const std::string_view pattern = std::string_view(key).substr(part_start);
  if (has_wildcard(std::string_view(key).substr(0, part_start))) {
    refuse(failure::bad_file_name, name);
  }
  check_directory(key);
  std::vector<Text> names;
  // A plain name gives itself or an empty list; a missing file is no failure here.
  if (!has_wildcard(pattern)) {
    if (files_.count(key) != 0) names.push_back(name);
    return names;
  }
  const Text prefix = key.substr(0, part_start);
  // Without a directory part the prefix is empty and every stored name passes the first test; the
  // check for a further separator then keeps out files that lie in directories. Letters must match
  // in case, since folding is off.
  for (const auto& [stored, node] : files_) {
    if (stored.size() < prefix.size() || stored.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view entry = std::string_view(stored).substr(prefix.size());
    if (entry.find('\\') != std::string_view::npos) continue;  // in a directory below
    // The match is named with the directory part as the caller wrote it.
    if (pattern_matches(pattern, entry, false))
      names.push_back(name.substr(0, part_start) + Text(entry));
  }
  return names;
}

FileIdentity MemoryFiles::identity_of(const Text& name) {
  check_injection(FileOp::identity, name);
  check_valid_name(name);
  const Text key = key_of(name);
  check_directory(key);
  const auto it = files_.find(key);
  if (it == files_.end()) refuse(failure::file_not_found, name);
  return FileIdentity{memory_device, it->second->inode};
}

void MemoryFiles::remove(const Text& name) {
  check_valid_name(name);
  check_injection(FileOp::remove, name);
  const Text key = key_of(name);
  if (directories_.count(key) != 0) refuse(failure::path_file_access_error, name);
  check_directory(key);
  const auto it = files_.find(key);
  if (it == files_.end()) refuse(failure::file_not_found, name);
  // As on Linux, removal depends on the directory's permission: the file's own `read_only` flag
  // does not stop it.
  check_directory_writable(key);
  // Only the name goes. Handles that are still open keep the node and its bytes alive.
  files_.erase(it);
  removed_.push_back(name);
  note_success(FileOp::remove, name);
}

void MemoryFiles::replace(const Text& from, const Text& to, bool sync_directory) {
  check_valid_name(from);
  check_valid_name(to);
  // Recorded under `to` alone, so an injection meant for a rename has to match the new name, not
  // the temporary one.
  check_injection(FileOp::replace, to);
  const Text from_key = key_of(from);
  const Text to_key = key_of(to);
  check_directory(from_key);
  check_directory(to_key);
  // Both names must have the same directory part: "MSG\A" to "MSG\B" goes on, "A" to "MSG\A" is
  // refused. Two names without a directory part compare equal.
  if (directory_of(from_key) != directory_of(to_key)) refuse(failure::path_file_access_error, to);
  if (directories_.count(to_key) != 0) refuse(failure::path_file_access_error, to);
  const auto source = files_.find(from_key);
  if (source == files_.end()) refuse(failure::file_not_found, from);
  check_directory_writable(to_key);
  // A second owner, so that erasing the source entry does not destroy the file that is about to
  // get its new name.
  std::shared_ptr<Node> node = source->second;
  if (from_key != to_key) {
    files_.erase(source);
    // The whole node moves, so `to` takes over the source's inode, permission and owner. A node
    // that stood under `to` lives on only in handles opened on it.
    files_[to_key] = std::move(node);
  }
  note_written(to);
  note_success(FileOp::replace, to);
  // With the flush wanted, two operations are recorded, and the rename has been counted as a
  // success before the flush can fail.
  if (!sync_directory) return;
  // The rename has been made: a failing flush of the directory leaves it made.
  check_injection(FileOp::sync_directory, to);
  note_success(FileOp::sync_directory, to);
}

// Looks at what a replacement of this name would meet and changes nothing. A read-only directory
// or a target that is no regular file is reported in the result, not refused; a missing directory
// is still a failure.
ReplaceTarget MemoryFiles::replace_target(const Text& name) {
  check_valid_name(name);
  check_injection(FileOp::replace_target, name);
  const Text key = key_of(name);
  check_directory(key);
  ReplaceTarget target;
  target.directory = directory_of_name(name);
  target.file = name;
  target.directory_path = target.directory.empty() ? Text(".") : target.directory;
  target.directory_writable = read_only_directories_.count(directory_of(key).value_or(Text())) == 0;
  if (directories_.count(key) != 0) {
    target.exists = true;
    target.in_place = ReplaceTarget::InPlace::not_a_file;
  } else if (const auto it = files_.find(key); it != files_.end()) {
    target.exists = true;
    if (it->second->fifo) {
      target.in_place = ReplaceTarget::InPlace::not_a_file;
    } else if (it->second->links > 1) {
      // A directory in memory is the run user's alone.
      target.other_names = true;
      // `other_names` is set for every file with more than one link, but writing in place is
      // proposed only for the run user's own.
      if (!it->second->foreign) target.in_place = ReplaceTarget::InPlace::hard_links;
    }
  }
  note_success(FileOp::replace_target, name);
  return target;
}

std::optional<int> MemoryFiles::create_new(const Text& name) {
  check_valid_name(name);
  check_injection(FileOp::create_new, name);
  const Text key = key_of(name);
  check_directory(key);
  // A taken name gives nullopt and counts as a success of the operation, so it uses up an
  // injection's `after`. Unlike `open` with `create`, an existing file is never opened here.
  if (directories_.count(key) != 0 || files_.count(key) != 0) {
    note_success(FileOp::create_new, name);
    return std::nullopt;
  }
  check_directory_writable(key);
  auto node = std::make_shared<Node>();
  node->inode = next_inode_++;
  // The pointer is copied here and moved only into the handle below: both must refer to one node,
  // or writes through the handle would not show under the name.
  files_.emplace(key, node);
  note_written(name);
  note_success(FileOp::create_new, name);
  const int handle = next_handle_++;
  handles_.emplace(handle, Handle{std::move(node), name, Access::read_write});
  return handle;
}

void MemoryFiles::set_attributes(int handle, const Text& like) {
  Handle& h = handle_entry(handle);
  check_injection(FileOp::attributes, h.name);
  // An empty or unknown `like` changes nothing. Otherwise permission, owner and mode are copied,
  // but not the link count or the kind. `write_at` and `truncate` test the copied `read_only`, so
  // the contents have to be written before this call.
  if (!like.empty()) {
    const auto it = files_.find(key_of(like));
    // The permission of the file replaced goes over to its successor, as its owner does for root.
    if (it != files_.end()) {
      h.node->read_only = it->second->read_only;
      h.node->foreign = it->second->foreign;
      h.node->root = it->second->root;
      h.node->mode = it->second->mode;
    }
  }
  note_success(FileOp::attributes, h.name);
}

FileFacts MemoryFiles::facts(const Text& name) {
  check_valid_name(name);
  check_injection(FileOp::facts, name);
  const Text key = key_of(name);
  FileFacts facts;
  // The empty name stands for the current directory. Directories have no node, so their facts are
  // fixed values.
  if (key.empty() || directories_.count(key) != 0) {
    facts.kind = FileFacts::Kind::directory;
    facts.owned_by_user = true;
    facts.owner = memory_user;
    facts.links = 2;
    facts.mode = 0755;
    return facts;
  }
  const auto it = files_.find(key);
  // A missing file is not refused: the caller gets the facts with their defaults.
  if (it == files_.end()) return facts;
  facts = node_facts(*it->second);
  note_success(FileOp::facts, name);
  return facts;
}

FileFacts MemoryFiles::handle_facts(int handle) {
  Handle& h = handle_entry(handle);
  check_injection(FileOp::facts, h.name);
  const FileFacts facts = node_facts(*h.node);
  note_success(FileOp::facts, h.name);
  return facts;
}

std::uint32_t MemoryFiles::run_user() {
  return memory_user;
}

FileFacts MemoryFiles::node_facts(const Node& node) const {
  FileFacts facts;
  facts.kind = node.fifo ? FileFacts::Kind::fifo : FileFacts::Kind::regular;
  facts.process_is_root = process_is_root_;
  facts.owned_by_user = !node.foreign;
  // A file of another user's is a user's of uid 1000 here; the run's own, the run's uid.
  facts.owner = node.root ? 0U : node.foreign ? 1000U : memory_user;
  facts.owned_by_root = node.root;
  facts.links = node.links;
  // Clearing 0222 takes the write bits of owner, group and others away: a read-only file of mode
  // 0644 is reported as 0444. The stored mode is kept for when the flag is taken back.
  facts.mode = node.read_only ? (node.mode & ~0222U) : node.mode;
  facts.size = static_cast<std::int64_t>(node.bytes.size());
  return facts;
}

void MemoryFiles::sync_file_systems(const std::vector<Text>& names) {
  // One operation however many names are given, and an injection is matched against the first of
  // them only. An empty list is recorded with an empty name.
  check_injection(FileOp::sync_file_systems, names.empty() ? Text() : names.front());
  note_success(FileOp::sync_file_systems, names.empty() ? Text() : names.front());
}

void MemoryFiles::sync_directory(const Text& directory) {
  // `check_directory` expects a name inside the directory, so a "." is put behind it: "MSG"
  // becomes "MSG\.", whose directory part is "MSG" again. The empty directory becomes "." and
  // passes as the current one.
  check_injection(FileOp::sync_directory, directory);
  // As the directory of a name in it.
  check_directory(key_of(directory.empty() || directory.back() == '\\' || directory.back() == '/'
                             ? directory + "."
                             : directory + "\\."));
  note_success(FileOp::sync_directory, directory);
}

void MemoryFiles::set_facts(const Text& name, bool owned_by_user, std::uint64_t links,
                            std::uint32_t mode) {
  const auto it = files_.find(key_of(name));
  // An unknown name is passed over in silence, unlike in `set_read_only`, which refuses it.
  if (it == files_.end()) return;
  it->second->foreign = !owned_by_user;
  it->second->links = links;
  it->second->mode = mode;
}

void MemoryFiles::set_owned_by_root(const Text& name) {
  const auto it = files_.find(key_of(name));
  if (it == files_.end()) return;
  it->second->foreign = true;
  it->second->root = true;
}

void MemoryFiles::put(const Text& name, const Text& bytes) {
  // Sets up a file from outside the run: nothing is recorded, no injection applies, permissions
  // are not asked, and missing directories are made.
  const Text key = key_of(name);
  if (const std::optional<Text> directory = directory_of(key)) make_directory(*directory);
  // A new key gets a null pointer here, which the next step fills. An existing file keeps its
  // node, and with it its inode, flags and open handles; only the bytes change.
  auto& node = files_[key];
  if (!node) {
    node = std::make_shared<Node>();
    node->inode = next_inode_++;
  }
  node->bytes = bytes;
}

std::optional<Text> MemoryFiles::get(const Text& name) const {
  const auto it = files_.find(key_of(name));
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

bool MemoryFiles::exists(const Text& name) const {
  return files_.count(key_of(name)) != 0;
}

void MemoryFiles::make_directory(const Text& name) {
  Text key = key_of(name);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  if (is_root(key)) return;
  // "C:\BB\MSG" stores "C:\BB" in this loop and "C:\BB\MSG" after it. "C:" is left out, since
  // `is_root` accepts it without an entry.
  for (std::size_t at = key.find('\\'); at != Text::npos; at = key.find('\\', at + 1)) {
    if (!is_root(key.substr(0, at))) directories_.insert(key.substr(0, at));
  }
  directories_.insert(key);
}

void MemoryFiles::set_read_only(const Text& name, bool read_only) {
  Text directory = key_of(name);
  while (!directory.empty() && directory.back() == '\\') directory.pop_back();
  // Directories are looked up first. A read-only directory refuses new, removed and renamed
  // entries, while the files in it can still be written.
  if (directories_.count(directory) != 0) {
    if (read_only) {
      read_only_directories_.insert(directory);
    } else {
      read_only_directories_.erase(directory);
    }
    return;
  }
  const auto it = files_.find(key_of(name));
  if (it == files_.end()) refuse(failure::file_not_found, name);
  it->second->read_only = read_only;
}

void MemoryFiles::make_fifo(const Text& name) {
  // `put` makes the node, or empties the one that is there, so the lookup on the next line finds a
  // real node and not a null pointer.
  put(name, "");
  files_[key_of(name)]->fifo = true;
}

void MemoryFiles::fail_on(FileOp op, const Text& name_part, int code, int after) {
  // Rules add up and are tried in the order they were given; the first that matches decides the
  // code.
  injections_.push_back(Injection{op, name_part, code, after});
}

void MemoryFiles::fail_at(std::size_t n, int code, bool from_then_on) {
  // `n` counts all operations recorded since the object was made, so those done before this call
  // are included. A later call replaces the earlier setting.
  fail_at_ = n;
  fail_at_code_ = code;
  fail_from_then_on_ = from_then_on;
}

void MemoryFiles::stop_at(std::size_t n) {
  stop_at_ = n;
}

std::vector<Text> MemoryFiles::names() const {
  std::vector<Text> names;
  names.reserve(files_.size());
  // Names come in their stored form, with "\" as the separator, whichever way they were written.
  for (const auto& entry : files_) names.push_back(entry.first);
  return names;
}

}  // namespace kolpar
