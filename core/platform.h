// The three doors to the operating system: the file system, the text screen and the clock.
// platform/ holds the real implementations; tests give a run a scratch directory, a memory
// screen and a fixed clock through the same interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
  enum class Kind { missing, regular, directory, link, fifo, other } kind = Kind::missing;
  bool owned_by_user = false;  // owned by the effective user of the process
  bool owned_by_root = false;
  bool process_is_root = false;  // the process itself runs as root (effective uid 0)
  std::uint64_t links = 0;       // hard links
  std::uint32_t mode = 0;        // permission bits (07777)
  std::int64_t size = 0;
  std::uint32_t owner = 0;  // the owner's uid
  std::uint32_t group = 0;  // the group's gid
};

// How a replacement of a file goes, as the file system stands now: the directory its temporary
// is made in and the name that the temporary is renamed over, or why the file is better written
// in place. A link that the run may follow (its own or root's) leads the replacement to the file
// it points to; any other link is never followed and is itself replaced, as a missing file.
struct ReplaceTarget {
  // Why the bytes would rather go into the file itself than replace it.
  enum class InPlace {
    no,
    hard_links,  // more names lead to the file, the run owns it and nobody else may write its
                 // directory: all its names must see the new bytes
    other_file_system,  // a followed link leads to another file system
    not_a_file,         // a device, FIFO, socket or directory: nothing to rename over it
  };
  Text directory;       // where the temporary goes: empty (the current directory) or ending in "\",
                        // "/" or a drive's ":"
  Text file;            // what the temporary is renamed over
  bool exists = false;  // a file stands under `file` whose owner, mode and attributes go over
  bool directory_writable = true;  // the process may make and rename files in `directory`
  Text refusal;  // where it may not: why, in the system's own words (empty where not known)
  InPlace in_place = InPlace::no;
  // More names lead to the file. Unless it is written in place for that (hard_links), a change
  // goes into a copy renamed over it, and the other names keep the old bytes.
  bool other_names = false;
  Text directory_path;  // the directory as the file system names it, for messages
};

// The directory part of a DOS name: up to and with its last "\" or "/", else its drive ("C:"),
// else empty (the current directory).
inline Text directory_of_name(const Text& name) {
  const std::size_t separator = name.find_last_of("\\/");
  if (separator != Text::npos) return name.substr(0, separator + 1);
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return drive ? name.substr(0, 2) : Text();
}

// The file system, reached by DOS names ("C:\BB\MSG\BB12.MSG", "PARMS.BB"). Every refusal of
// the operating system is thrown as Failure with its failure number.
class Files {
 public:
  virtual ~Files() = default;
  // Opens an existing file, or creates it when `create` is set. Gives a handle. A link at the
  // name is followed only when root or the effective user owns it; anybody else's counts as no
  // file (53), and with `create` the link itself gives way to a new regular file. A file that a
  // root process creates in a directory another user owns becomes that user's, with the
  // directory's group and the mode the umask leaves (where the file system allows).
  virtual int open(const Text& name, Access access, bool create) = 0;
  // Opens an existing file for reading whatever stands there, a directory, FIFO or socket too,
  // without waiting, for a caller that judges it with handle_facts before it reads a byte from
  // it: the files that outside input may put anything under. Links as `open` takes them. This
  // default: `open`, which refuses what is no file.
  virtual int open_to_judge(const Text& name) { return open(name, Access::read_only, false); }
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
  // Renames the file `from` over `to`, which is replaced in one step when it exists (whatever
  // stands there: a link is replaced, never followed), and with `sync_directory` brings the
  // directory to the disk. Both names lie in the same directory.
  virtual void replace(const Text& from, const Text& to, bool sync_directory) = 0;
  // Where a replacement of the file would go now (see ReplaceTarget). A missing directory fails
  // as an opening does.
  virtual ReplaceTarget replace_target(const Text& name) = 0;
  // A number for the name of a new temporary, unlike the ones before it: random.
  virtual std::uint32_t temporary_number() = 0;
  // Creates a new file for writing, mode 0600, never through a link and never over anything:
  // none when something already stands under the name.
  virtual std::optional<int> create_new(const Text& name) = 0;
  // Gives the file open under the handle the owner and group (where the process may), the mode,
  // the ACL and the extended attributes of the file `like` (those but the ACL and `user.` ones
  // only where the process may set them); `like` empty: mode 0666 less the umask, the owner the
  // process's own (for root in a directory another user owns, that user and the directory's
  // group, where the file system allows). Set on the open file, never by name.
  virtual void set_attributes(int handle, const Text& like) = 0;
  // What stands under the name, looked up as every other call looks it up but never through a
  // link at its end; the empty name is the current directory. A missing name (or directory)
  // gives Kind::missing.
  virtual FileFacts facts(const Text& name) = 0;
  // The same of the file open under the handle: what a check must judge, so that nothing
  // checked by name is then used through another opening.
  virtual FileFacts handle_facts(int handle) = 0;
  // Opens for reading whatever stands under the name, as it stands: never through a link (a
  // link gives a handle on the link itself, which reads nothing), never waiting (a FIFO opens
  // at once) and never refused for its kind. The caller judges the handle with handle_facts
  // before it reads through it. None when nothing stands under the name. This default, for
  // doors that cannot do better: the name looked at, then opened.
  virtual std::optional<int> open_unfollowed(const Text& name) {
    if (facts(name).kind == FileFacts::Kind::missing) return std::nullopt;
    return open(name, Access::read_only, false);
  }
  // The effective user of the process: whose files, beside root's, a run may take on trust.
  virtual std::uint32_t run_user() = 0;
  // The names the user database gives a uid and a gid, for the sysop's messages; the number
  // where it has none.
  virtual Text user_name(std::uint32_t uid) { return std::to_string(uid); }
  virtual Text group_name(std::uint32_t gid) { return std::to_string(gid); }
  // Opens the directory (a DOS name ending in "\", "/" or a drive's ":") once and, from now on,
  // reaches every name under it through that opening: nobody can swap the directory, or a
  // directory above it, for a link between a check and a use. A directory that is not there (or
  // stands behind a link that would not be followed) stays so for every name under it. Held
  // again (a next run on the same door), it is opened afresh. The empty name, the current
  // directory, is held already. This default: nothing to hold.
  virtual void hold_directory(const Text& directory) { static_cast<void>(directory); }
  // Brings everything of the file systems that hold these names (files or directories; "" is
  // the current directory) to the disk: file data and directory entries, new ones too. One
  // flush a file system.
  virtual void sync_file_systems(const std::vector<Text>& names) = 0;
  // Brings the entries of a directory ("" the current one) to the disk: the names made, renamed
  // or removed in it outlive a power loss. A directory that is not there fails as an opening
  // does.
  virtual void sync_directory(const Text& directory) = 0;
  // The identity of the machine's current boot: it tells marks made since the last power loss
  // from older ones. Empty when the system gives none.
  virtual Text boot_identity() = 0;
  // The path of a name for the sysop's messages, as every call looks the name up (a part found
  // in another letter case is taken as found, a link is not followed); for a name that is not
  // there, the path as mapped. Never fails. This default: the name with "/" for "\".
  virtual Text path_of(const Text& name) {
    Text path = name;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return path;
  }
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
