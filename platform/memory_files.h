// An in-memory file system for tests: files in a map by DOS name, taken literally ("\" and "/"
// both separate directories, letter case counts), with helpers to set up and inspect files and
// to make chosen operations fail with a chosen failure number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "core/text.h"

namespace kolpar {

// The kinds of operation of the door; `MemoryFiles` records each call by its kind.
enum class FileOp {
  open,
  read,
  write,
  size,
  truncate,
  identity,
  sync,
  close,
  list,
  remove,
  replace,
  facts,
  replace_target,
  create_new,
  attributes,      // set_attributes
  sync_directory,  // the directory's flush of a replace that asks for it, or of its own
  sync_file_systems
};

// One call of the door, by kind and by the name it was given or the handle was opened with.
struct FileOperation {
  FileOp op;
  Text name;
};

// What a stopped `MemoryFiles` throws from then on, as a killed process would take no further
// step: not a Failure, so no policy of the run catches it.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "file system stopped"; }
};

// A directory exists when it was made with `make_directory` or holds a file put there; the
// current directory (names without a separator) and the root always exist. A name whose
// directory does not exist fails with 76, a missing file in an existing directory with 53, a
// name holding NUL, "*" or "?" with 64 (except as a pattern of `matching_names`).
class MemoryFiles : public Files {
 public:
  MemoryFiles() = default;
  ~MemoryFiles() override = default;
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  // The door.
  int open(const Text& name, Access access, bool create) override;
  // As `open` for reading, but a FIFO is opened too (a directory still refuses with 75).
  int open_to_judge(const Text& name) override;
  std::size_t read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) override;
  void write_at(int handle, std::int64_t offset, std::string_view bytes) override;
  std::int64_t size(int handle) override;
  void truncate(int handle, std::int64_t length) override;
  FileIdentity identity(int handle) override;
  void sync(int handle) override;
  void close(int handle) override;
  std::vector<Text> matching_names(const Text& name) override;
  FileIdentity identity_of(const Text& name) override;
  void remove(const Text& name) override;
  void replace(const Text& from, const Text& to, bool sync_directory) override;
  FileFacts facts(const Text& name) override;
  FileFacts handle_facts(int handle) override;
  // As open for reading, but a FIFO opens too; none when nothing is there.
  std::optional<int> open_unfollowed(const Text& name) override;
  std::uint32_t run_user() override;  // the owner of every file but a foreign one
  void sync_file_systems(const std::vector<Text>& names) override;
  // Recorded under the directory's name; a directory that is not there fails with 76.
  void sync_directory(const Text& directory) override;
  Text boot_identity() override { return boot_; }
  // The file itself, its directory; in place for a FIFO, a directory, or a file of more than one
  // link that the run owns (set_facts).
  ReplaceTarget replace_target(const Text& name) override;
  // 1, 2, 3, ...: the temporaries of a test have names known in advance. Not an operation.
  std::uint32_t temporary_number() override { return ++temporary_numbers_; }
  std::optional<int> create_new(const Text& name) override;
  // Nothing to set but what the file `like` has of the model: read-only, owner and mode.
  void set_attributes(int handle, const Text& like) override;
  // The name below "/bbs", the current directory of messages: "MSG\\BB1.MSG" is /bbs/MSG/BB1.MSG.
  Text path_of(const Text& name) override;

  // Test helpers. `put` creates or replaces a file (its directories come to exist with it).
  void put(const Text& name, const Text& bytes);
  std::optional<Text> get(const Text& name) const;
  bool exists(const Text& name) const;    // a file, not a directory
  void make_directory(const Text& name);  // and every directory above it
  // A read-only file refuses writes and read-write or write-only openings with 75. A read-only
  // directory refuses new files, removals and renames in it with 75.
  void set_read_only(const Text& name, bool read_only);
  // A FIFO by that name (in place of any file), refused with 75 as the real file system refuses
  // one instead of waiting for its other end: opened for reading at once, opened for writing
  // when it is first measured, read or written.
  void make_fifo(const Text& name);
  // What `facts` tells of a file (a file is the run user's own, with one link and mode 0600,
  // until this says otherwise).
  void set_facts(const Text& name, bool owned_by_user, std::uint64_t links, std::uint32_t mode);
  // The file is root's (and so not the run user's).
  void set_owned_by_root(const Text& name);
  // Whether `facts` tells of a process that runs as root (not until this says so).
  void set_process_is_root(bool root) { process_is_root_ = root; }
  // A new boot: marks made before it no longer count.
  void set_boot_identity(const Text& boot) { boot_ = boot; }
  // From now on `op` fails with `code` on files whose name contains `name_part`, once `after`
  // such operations have succeeded. For read, write, size and truncate the name is the one the
  // handle was opened with.
  void fail_on(FileOp op, const Text& name_part, int code, int after = 0);
  // The operation numbered `n` (from 1, over every kind, in the order of the calls) fails with
  // `code`; with `from_then_on` every later one fails too. A close that fails still lets go of
  // its handle.
  void fail_at(std::size_t n, int code, bool from_then_on = false);
  // The operation numbered `n` and every later one throw Stopped and change nothing.
  void stop_at(std::size_t n);
  // Every call of the door so far, failed ones included.
  const std::vector<FileOperation>& operations() const { return operations_; }
  std::vector<Text> removed() const { return removed_; }  // names removed, in order
  // Names of the files created, written, cut or replaced, each once, in the order of the first
  // change.
  std::vector<Text> written() const { return written_; }
  int open_count() const { return static_cast<int>(handles_.size()); }  // handles open now
  std::vector<Text> names() const;  // every file, in byte order of the stored names

 private:
  struct Node {
    Text bytes;
    std::uint64_t inode = 0;
    bool read_only = false;
    bool fifo = false;
    bool foreign = false;  // not the run user's
    bool root = false;     // foreign, and root's
    std::uint64_t links = 1;
    std::uint32_t mode = 0600;
  };
  struct Handle {
    std::shared_ptr<Node> node;  // a removed file stays readable through its open handles
    Text name;
    Access access = Access::read_only;
  };
  struct Injection {
    FileOp op;
    Text name_part;
    int code;
    int after;
    int succeeded = 0;
  };

  FileFacts node_facts(const Node& node) const;
  int open_node(const Text& name, Access access, bool create, bool judged);
  // Records the call, then throws when an injection is due.
  void check_injection(FileOp op, const Text& name);
  void note_success(FileOp op, const Text& name);
  void check_directory(const Text& key) const;           // 76 when the directory part is missing
  void check_directory_writable(const Text& key) const;  // 75 in a read-only directory
  void note_written(const Text& name);
  Handle& handle_entry(int handle);

  std::map<Text, std::shared_ptr<Node>> files_;  // by name with "/" turned into "\"
  std::set<Text> directories_;
  std::set<Text> read_only_directories_;
  std::map<int, Handle> handles_;
  std::vector<Injection> injections_;
  std::vector<Text> removed_;
  std::vector<Text> written_;
  std::set<Text> written_names_;
  std::vector<FileOperation> operations_;
  std::size_t fail_at_ = 0;  // 0: none
  int fail_at_code_ = 0;
  bool fail_from_then_on_ = false;
  std::size_t stop_at_ = 0;  // 0: none
  std::uint64_t next_inode_ = 1;
  int next_handle_ = 1;
  std::uint32_t temporary_numbers_ = 0;
  Text boot_ = "boot-1";
  bool process_is_root_ = false;
};

}  // namespace kolpar
