// platform/: the Linux side of the doors (files, screen, clock, locks) and their in-memory
// doubles for tests; it may call core/ alone.
//
// The real file system: DOS names mapped to Linux paths (dos_names.h), each part matched without
// regard to the case of A to Z, and every refusal of Linux turned into a failure number. This is
// the only code that makes file system calls.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/platform.h"
#include "platform/dos_names.h"

namespace kolpar {

// Where a Linux error came from; decides the few errors whose number depends on it.
enum class ErrorSite {
  open,    // opening or creating a file by its name
  name,    // another call on a name: status, removal, a directory listing
  handle,  // reading, writing, measuring or cutting an open file
};

// The failure number of a Linux error. ENOENT gives 53 when the directory part of the mapped
// name exists and 76 when it does not.
int failure_for_errno(int error, ErrorSite site, bool directory_exists = true);

// What a name stands for on disk, for the check of a BBS directory.
enum class NameKind { missing, file, directory, other };
struct NameProbe {
  NameKind kind = NameKind::missing;
  bool writable = false;  // an existing entry that the effective user may write
  int failure = 0;        // a missing name: 53, or 76 when its directory is missing too
};

// The effective user of the process: its uid and, where the user database has an entry for it,
// its name.
struct ProcessUser {
  std::uint32_t uid = 0;
  std::optional<std::string> name;
};
ProcessUser effective_user();
// The name of a group in the group database; none when it has no entry for the gid.
std::optional<std::string> group_name(std::uint32_t gid);

class PosixFiles : public Files {
 public:
  PosixFiles();  // no drives: a name with a drive letter fails with 76
  explicit PosixFiles(DriveRoots drives);
  ~PosixFiles() override;  // closes what is still open
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;

  int open(const Text& name, Access access, bool create) override;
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
  std::optional<int> open_unfollowed(const Text& name) override;
  std::uint32_t run_user() override;
  Text user_name(std::uint32_t uid) override;
  Text group_name(std::uint32_t gid) override;
  void sync_file_systems(const std::vector<Text>& names) override;
  void sync_directory(const Text& directory) override;
  Text boot_identity() override;
  ReplaceTarget replace_target(const Text& name) override;
  std::uint32_t temporary_number() override;  // getrandom, else /dev/urandom
  std::optional<int> create_new(const Text& name) override;
  void set_attributes(int handle, const Text& like) override;
  // Opened O_PATH, part by part from the root (or the current directory) with the case folding
  // of every call, a link among the parts followed only when root or the effective user owns
  // it. Every later call on a path under the directory, as mapped or as found, goes through the
  // descriptor (openat, fstatat, renameat, ...), whatever stands under its name by then.
  void hold_directory(const Text& directory) override;
  // The absolute path, as message_path gives it; a name without one as mapped, a drive without
  // its root as "$KOLPAR_DRIVE_" + the letter.
  Text path_of(const Text& name) override;

  // Where the warning about a link that is not followed goes, one line once for each path:
  // "Kolpar: " + path + ": not followed: a link owned by " + user. None (the default): nowhere.
  void set_warnings(std::ostream* warnings) { warnings_ = warnings; }

  // A directory held by hold_directory: its descriptor (O_PATH, this door's own: dup it to keep
  // it) and its absolute path as found. None where the name is not held or was not there.
  struct HeldOpening {
    int fd = -1;
    std::string path;
  };
  std::optional<HeldOpening> held_opening(const Text& directory);
  // Keeps the directory held for the DOS name as it is now: holding it again (the run does, once
  // it has read PARMS.BB) keeps this opening instead of making a new one, so that the run works
  // in the very directories that the locks were taken on.
  void keep_held(const Text& directory);

  // Looks a name up with the mapping of every other call, and opens and changes nothing. A name
  // ending in "\" or "/" must be a directory; the empty name is the current directory. A drive
  // without its root or a wildcard fails as an opening does.
  NameProbe probe(const Text& name);

  // As matching_names, but directories match too: for the check of a BBS directory, which
  // reports whatever stands under a name that a run makes its own files under.
  std::vector<Text> matching_entries(const Text& pattern);

  // How many directories have been listed to match names; for tests of the folded memory.
  std::size_t listing_count() const { return listings_; }

 private:
  // A directory opened once (hold_directory), by the three spellings a call may give of it.
  struct HeldDirectory {
    std::string written;   // as mapped, ending in "/"
    std::string found;     // as the calls find it (folded, links not resolved), ending in "/"
    std::string absolute;  // `found` from the root
    int fd = -1;           // O_PATH; -1 when it was not there
    int error = 0;         // then: what every call under it fails with
    bool kept = false;     // keep_held: holding it again keeps this opening
  };
  // Where a call on a path begins: the held directory's descriptor and the rest of the path
  // ("." for the directory itself), else AT_FDCWD and the path itself. `error` set: the path
  // lies under a held directory that was not there.
  struct Anchored {
    int directory = -1;
    const char* rest = nullptr;
    int error = 0;
  };
  Anchored anchored(const std::string& path) const;
  // The held directory whose `written` or `found` spelling begins the path (the longest), and
  // that spelling's length; none: null.
  const HeldDirectory* held_prefix(const std::string& path, std::size_t& length) const;
  // The path with a held directory's `written` spelling replaced by its `found` one, so that a
  // call made through the descriptor names the file, in its messages, as one made by name
  // would have. Kept in `spelling_`.
  const std::string& held_spelling(const std::string& path);
  // Opens the directory at the mapped path for hold_directory, walking its parts; gives the
  // descriptor and the path as found, or -1 and why (`error`) with the path as far as found.
  int open_held(const std::string& written, std::string& found, int& error);
  // The calls on a path, each through `anchored`: false (or -1) with errno when they fail.
  bool open_retrying(const std::string& path, int flags, int& fd) const;
  bool status_of(const std::string& path, struct stat& st, bool follow = false) const;
  long read_link(const std::string& path, char* buffer, std::size_t size) const;
  bool accessible(const std::string& path, int mode) const;  // faccessat, AT_EACCESS
  bool writable(const std::string& path) const;
  // A new file, made by a root process in a directory that another user owns, becomes that
  // user's (see posix_files.cpp); false, with errno, when it cannot be made.
  bool create_file(const std::string& path, int flags, int& fd) const;
  // Whether no user but root and the process's own may make or rename entries in the
  // directory, judged on the directory as opened.
  bool only_root_and_user_write(const std::string& directory) const;
  bool directory_exists(const std::string& path) const;  // that of the path's directory part
  bool unlink_path(const std::string& path) const;
  bool rename_path(const std::string& from, const std::string& to) const;
  // A descriptor for listing the directory ("" the current one), O_RDONLY.
  int open_listing(const std::string& path) const;
  // A path for the calls that have no form on a descriptor (the extended attributes): through
  // /proc/self/fd where the path lies under a held directory.
  std::string attribute_path(const std::string& path) const;
  // Throws the Linux error of a call on the path, its failure number judged as the calls find
  // the path's directory.
  [[noreturn]] void fail_errno(int error, ErrorSite site, const std::string& path,
                               const Text& name) const;
  // The matches of a name or pattern; `directories`: directories among them too.
  std::vector<Text> list_matching(const Text& name, bool directories);
  // Where a walk along the links at the end of a path stopped: at an entry that is no link, at
  // a missing one, or at a link that is not followed.
  struct LinkEnd {
    std::string path;
    bool exists = false;
    bool foreign = false;   // a link owned by neither root nor the effective user
    struct stat status {};  // of `path`, where it exists
    int hops = 0;           // links followed
  };
  // Follows the links at the end of the path that root or the effective user owns; warns of
  // the first one owned by anybody else and stops there.
  LinkEnd follow_links(const std::string& path, const Text& name);
  // Opens, with `flags`, what the link at `path` leads to as follow_links finds it: a link not
  // followed counts as missing and, with `create`, gives way to a regular file.
  int open_through_links(const std::string& path, int flags, bool create, const Text& name);
  void warn_foreign(const std::string& path, std::uint32_t owner);
  // Notes the descriptor as held open, opened by `name` at `path`; gives it back.
  int keep_handle(int fd, const Text& name, const std::string& path);
  // The descriptor of an opening (links followed as `open` says), not yet judged or kept; the
  // path it used is left in tried_.
  int open_descriptor(const Text& name, Access access, bool create);
  // Throws the Linux error of a call on a held descriptor, naming the file it was opened by.
  [[noreturn]] void fail_on_handle(int error, int handle) const;
  // refuse_unless_file for a held descriptor.
  void refuse_handle_unless_file(int fd) const;
  // The mapped path as the calls find it: as written when it is there, else folded part by part.
  std::string resolved_path(const std::string& path);
  // The mapped path with every part that has no exact match replaced by its folded match, the
  // remembered one where there is one. Parts from the first one that nothing matches stay as
  // written.
  std::string folded_path(const std::string& path);
  // The entry of `directory` ("" for the current one, else ending in "/") that `part` names.
  bool match_part(const std::string& directory, const std::string& part, std::string& entry);
  // Forgets the first remembered match along the path whose entry has gone; false when all
  // are still there.
  bool forget_gone(const std::string& path);
  // Runs `attempt` (a call giving false and errno on failure) on the path as written, then on
  // its folded forms. On failure `error` is the last errno and `tried` the last path tried;
  // on success `tried` is the path that worked.
  template <typename Attempt>
  bool on_path(const std::string& given, Attempt attempt, std::string& tried, int& error);
  // The handle when this layer holds it open, else failure 52. Inline, like mapped_path: a scan
  // passes through both for every record.
  int checked(int handle) const {
    if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size() ||
        !handles_[static_cast<std::size_t>(handle)].open) {
      fail_not_open(handle);
    }
    return handle;
  }
  [[noreturn]] static void fail_not_open(int handle);
  // The Linux path of a name; the last one is kept, since a scan opens one name many times.
  const std::string& mapped_path(const Text& name) {
    if (name != mapped_name_) map_name(name);
    return mapped_path_;
  }
  void map_name(const Text& name);

  DriveRoots drives_;
  // Folded matches found, by resolved directory + part as written.
  std::unordered_map<std::string, std::string> folded_;
  // The folded path that worked, by the mapped path as written: tried first next time.
  std::unordered_map<std::string, std::string> resolved_;
  // What this layer knows of a descriptor: whether it holds it open, and the name and path it
  // was opened by, for the failures of calls on it.
  struct HeldHandle {
    bool open = false;
    Text name;
    std::string path;
  };
  std::vector<HeldHandle> handles_;  // by descriptor
  std::size_t listings_ = 0;
  Text mapped_name_;
  std::string mapped_path_;
  std::string tried_;  // the path an opening tried last; kept so that its storage is reused
  std::ostream* warnings_ = nullptr;
  std::set<std::string> warned_;  // paths of links warned of
  std::uint32_t fallback_number_ = 0;
  std::vector<HeldDirectory> held_;
  std::string spelling_;   // held_spelling's
  bool proc_fds_ = false;  // /proc/self/fd is there, to reach attributes through a descriptor

 public:
  // For messages about a name: the absolute Linux path that the calls above use for it, each part
  // matched as they match it and a link at its end not resolved; for a name not found, the
  // directory as found and the rest as written. None for a name that maps to no path (a drive
  // without its root, a NUL byte, "*" or "?").
  std::optional<std::string> message_path(const Text& name);
  // For messages about a failure on a name: why, in Linux's own words (strerror), where Linux
  // now refuses `access` to what stands under the name (a directory for a name ending in "\",
  // "/" or a drive's ":", and for the empty name); else the failure number's meaning in words.
  std::string failure_reason(const Text& name, Access access, int failure);
};

}  // namespace kolpar
