// The three doors to the operating system: the file system, the text screen and the clock.
// platform/ holds the real implementations; tests give a run a scratch directory, a memory
// screen and a fixed clock through the same interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace kolpar {

// Which file an open handle refers to, for the table of open files.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class Access { read_only, write_only, read_write };

// What stands under a name, the name itself and not what a link there leads to: for the files
// that the run must not trust before it has looked (its own journal, its temporaries).
struct FileFacts {
  enum class Kind { missing, regular, directory, link, other } kind = Kind::missing;
  bool owned_by_user = false;  // owned by the effective user of the process
  bool owned_by_root = false;
  std::uint64_t links = 0;     // hard links
  std::uint32_t mode = 0;      // permission bits (07777)
  std::int64_t size = 0;
};

// The file system, reached by DOS names ("C:\BB\MSG\BB12.MSG", "PARMS.BB"). Every refusal of
// the operating system is thrown as Failure with its failure number.
class Files {
 public:
  virtual ~Files() = default;
  // Opens an existing file, or creates it when `create` is set. Gives a handle.
  virtual int open(const Text& name, Access access, bool create) = 0;
  // Reads n bytes at offset into buffer, or fewer when the file ends first; gives the count,
  // 0 at the end. A regular file gives fewer than n only at its end, so one call is enough.
  virtual std::size_t read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) = 0;
  // Writes all bytes at offset, or fails (61 for a full disk).
  virtual void write_at(int handle, std::int64_t offset, std::string_view bytes) = 0;
  virtual std::int64_t size(int handle) = 0;
  virtual void truncate(int handle, std::int64_t length) = 0;
  virtual FileIdentity identity(int handle) = 0;
  // Brings the file's bytes to the disk itself (not only to the system's cache).
  virtual void sync(int handle) = 0;
  // Lets go of the handle whatever happens, then throws what the system reported on closing (a
  // write-back error): a closing that fails is a write that failed. A handle that is not open:
  // nothing happens.
  virtual void close(int handle) = 0;
  // The existing files a name stands for: the name itself when it exists, or, when its last
  // part holds "*" or "?", every matching entry of its directory. Each is a name that
  // `identity_of` and `remove` accept.
  virtual std::vector<Text> matching_names(const Text& name) = 0;
  virtual FileIdentity identity_of(const Text& name) = 0;
  virtual void remove(const Text& name) = 0;
  // Renames the file `from` over `to`, which is replaced in one step when it exists, and brings
  // the directory to the disk. The file takes the permission bits of the one it replaces, and its
  // owner where the process may give it. Both names lie in the same directory.
  virtual void replace(const Text& from, const Text& to) = 0;
  // What stands under the name, looked up as every other call looks it up but never through a
  // link at its end. A missing name (or directory) gives Kind::missing.
  virtual FileFacts facts(const Text& name) = 0;
  // Creates the file, which must not exist yet (a link there counts as existing and is never
  // followed), with the permission bits `mode`, for reading and writing. Gives a handle.
  virtual int create_new(const Text& name, std::uint32_t mode) = 0;
  // Brings everything of the file systems that hold these names (files or directories; "" is
  // the current directory) to the disk: file data and directory entries, new ones too. One
  // flush a file system.
  virtual void sync_file_systems(const std::vector<Text>& names) = 0;
  // The identity of the machine's current boot: it tells marks made since the last power loss
  // from older ones. Empty when the system gives none.
  virtual Text boot_identity() = 0;
};

// The 80 x 25 text screen: rows 1 to 25, columns 1 to 80. It never scrolls.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual int cursor_row() const = 0;
  virtual int cursor_column() const = 0;
  virtual void move_cursor(int row, int column) = 0;
  virtual void write_text(std::string_view text) = 0;
  virtual void line_end() = 0;
  virtual void bell() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading now() = 0;
};

}  // namespace kolpar
