// The real file system over POSIX calls.
//
// Resolving a name: the mapped path is tried as written first, so a tree whose names are stored
// as the system writes them costs no directory listing. When Linux answers ENOENT (or ENOTDIR),
// each part is matched in its directory: an exact entry first, else the first entry in byte
// order that differs only in the case of A to Z. Matches are remembered by resolved directory
// and part as written, and the whole folded path that worked by the path as written, so the
// next call over the same name goes straight to the folded path: a scan over a folded index
// name costs one call a record, as one over an exact name does. A remembered entry that has
// gone is only noticed when the call on the folded path fails; then the path as written is
// tried again, the remembered parts of that path are checked, and one that has gone is looked
// up afresh.
//
// System calls: a file opened for writing needs no status call, since Linux refuses to open a
// directory for writing; only an opening for reading asks whether it got a directory. Reads
// take one pread, whose short count marks the end of a regular file.
#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <utility>

#include "core/failure.h"

namespace kolpar {

namespace {

// A directory listing, closed when its reader leaves by return or by a failure.
struct CloseListing {
  void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

// How many folded paths are remembered whole (see on_path).
constexpr std::size_t max_resolved = 4096;

bool is_missing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Links followed one after the other at the end of a path before it counts as a loop, as Linux
// counts them.
constexpr int max_link_hops = 40;
// Times a link is looked at afresh when what stands under its name changed meanwhile.
constexpr int max_link_rounds = 8;

// The directory part of a path: what precedes its last "/", "." when there is none.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The path from the root: a relative one is put after the current directory.
std::string absolute_path(const std::string& path);

// Every refusal of Linux leaves here: its failure number, the name, the path that was tried
// (made absolute for the sysop) and the error's own words. `directory`: the path's directory is
// there, for ENOENT.
[[noreturn]] void throw_errno(int error, ErrorSite site, const std::string& path, const Text& name,
                              bool directory) {
  throw Failure(failure_for_errno(error, site, directory),
                FailedFile{name, absolute_path(path), std::strerror(error)});
}

// A refusal of this layer's own, about the file at `path`.
[[noreturn]] void fail_path(int code, const std::string& path, const Text& name,
                            std::string reason) {
  throw Failure(code, FailedFile{name, absolute_path(path), std::move(reason)});
}

// openat(2) again while a signal interrupts it; false, with errno, when it fails.
bool open_at_retrying(int directory, const char* path, int flags, int& fd) {
  do {
    fd = ::openat(directory, path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0;
}

// The directory of a new file, opened for its status and for the creation in it: what is
// judged of it is the directory the file is then made in.
struct CreationPlace {
  int directory = -1;
  struct stat status {};
  std::string last;  // the new file's name in it
};

// A listing of the directory open under `fd`, which it takes over; null, with errno, when there
// is none (`fd` -1 among them).
DIR* listing_of(int fd) {
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return listing;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string here(4096, '\0');
  while (::getcwd(here.data(), here.size()) == nullptr) {
    if (errno != ERANGE) return path;
    here.resize(here.size() * 2);
  }
  here.resize(std::char_traits<char>::length(here.c_str()));
  std::string rest = path;
  while (rest.starts_with("./")) rest.erase(0, 2);
  if (rest == ".") rest.clear();
  if (here != "/") here += '/';
  return here + rest;
}

// Every file is opened with O_NONBLOCK, so that no opening waits (a FIFO without a writer would
// hold the run, and its lock, for ever). What a descriptor turns out to be is checked where its
// status is taken anyway: at once for an opening for reading, at the first measuring of its size
// otherwise, and when a read or write finds it has no positions. A directory, FIFO or socket is
// refused with 75 there, before anything is read from it or written to it; a character device
// is put back in blocking mode, the only kind of file kept on which the mode acts; a regular
// file or block device ignores it. So a record of the scan still costs one open, one read and
// one close.
// `name` and `path` are those of the opening, for the failure.
void refuse_unless_file(int fd, const struct stat& st, const Text& name, const std::string& path) {
  if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    fail_path(failure::path_file_access_error, path, name,
              S_ISDIR(st.st_mode)    ? "a directory where a file is expected"
              : S_ISFIFO(st.st_mode) ? "a FIFO where a file is expected"
                                     : "a socket where a file is expected");
  }
  if (!S_ISCHR(st.st_mode)) return;
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0) throw_errno(errno, ErrorSite::handle, path, name, true);
  if ((status & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    throw_errno(errno, ErrorSite::handle, path, name, true);
  }
}

// The same for a descriptor whose status has not been taken yet.
void refuse_unless_file(int fd, const Text& name, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno(errno, ErrorSite::handle, path, name, true);
  refuse_unless_file(fd, st, name, path);
}

// For an opening that has no handle yet: a refused descriptor is closed.
void keep_as_file(int fd, const Text& name, const std::string& path) {
  try {
    refuse_unless_file(fd, name, path);
  } catch (const Failure&) {
    ::close(fd);
    throw;
  }
}

// The name of a user in the user database; none when it has no entry for the uid.
std::optional<std::string> user_name(std::uint32_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return std::string(found->pw_name);
  }
  return std::nullopt;
}

// The name of a group in the group database; none when it has no entry for the gid.
std::optional<std::string> group_name_of(std::uint32_t gid) {
  group entry{};
  group* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->gr_name != nullptr) {
    return std::string(found->gr_name);
  }
  return std::nullopt;
}

bool is_drive_prefix(std::string_view text) {
  return text.size() >= 2 &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':';
}

FileFacts facts_from(const struct stat& st) {
  FileFacts facts;
  facts.kind = S_ISREG(st.st_mode)    ? FileFacts::Kind::regular
               : S_ISDIR(st.st_mode)  ? FileFacts::Kind::directory
               : S_ISLNK(st.st_mode)  ? FileFacts::Kind::link
               : S_ISFIFO(st.st_mode) ? FileFacts::Kind::fifo
                                      : FileFacts::Kind::other;
  facts.owned_by_user = st.st_uid == ::geteuid();
  facts.process_is_root = ::geteuid() == 0;
  facts.owned_by_root = st.st_uid == 0;
  facts.links = static_cast<std::uint64_t>(st.st_nlink);
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  facts.size = static_cast<std::int64_t>(st.st_size);
  facts.owner = static_cast<std::uint32_t>(st.st_uid);
  facts.group = static_cast<std::uint32_t>(st.st_gid);
  return facts;
}

FileIdentity identity_from(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

int failure_for_errno(int error, ErrorSite site, bool directory_exists) {
  switch (error) {
    case ENOENT:
      return directory_exists ? failure::file_not_found : failure::path_not_found;
    case ENOTDIR:
      return failure::path_not_found;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return site == ErrorSite::open ? failure::permission_denied : failure::path_file_access_error;
    case EMFILE:
    case ENFILE:
      return failure::too_many_files;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return failure::disk_full;
    case EIO:
      return failure::device_io_error;
    case ENAMETOOLONG:
      return failure::bad_file_name;
    case EINVAL:
      return site == ErrorSite::handle ? failure::path_file_access_error : failure::bad_file_name;
    case ENOMEM:
      return failure::out_of_memory;
    default:  // EACCES, EPERM, EROFS, EISDIR and whatever else Linux refuses with
      return failure::path_file_access_error;
  }
}

ProcessUser effective_user() {
  ProcessUser user;
  user.uid = static_cast<std::uint32_t>(::geteuid());
  user.name = user_name(user.uid);
  return user;
}

std::optional<std::string> group_name(std::uint32_t gid) {
  group entry{};
  group* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->gr_name != nullptr) {
    return std::string(found->gr_name);
  }
  return std::nullopt;
}

PosixFiles::PosixFiles() = default;

PosixFiles::PosixFiles(DriveRoots drives) : drives_(std::move(drives)) {}

PosixFiles::~PosixFiles() {
  for (std::size_t fd = 0; fd < handles_.size(); ++fd) {
    if (handles_[fd].open) ::close(static_cast<int>(fd));
  }
  for (const HeldDirectory& held : held_) {
    if (held.fd >= 0) ::close(held.fd);
  }
}

const PosixFiles::HeldDirectory* PosixFiles::held_prefix(const std::string& path,
                                                         std::size_t& length) const {
  const HeldDirectory* longest = nullptr;
  length = 0;
  for (const HeldDirectory& held : held_) {
    for (const std::string* spelling : {&held.written, &held.found, &held.absolute}) {
      if (spelling->size() > length && path.starts_with(*spelling)) {
        longest = &held;
        length = spelling->size();
      }
    }
  }
  return longest;
}

PosixFiles::Anchored PosixFiles::anchored(const std::string& path) const {
  Anchored at{AT_FDCWD, path.c_str(), 0};
  if (held_.empty()) return at;
  std::size_t length = 0;
  const HeldDirectory* held = held_prefix(path, length);
  if (held == nullptr) {
    // The directory itself, named without its "/".
    for (const HeldDirectory& candidate : held_) {
      for (const std::string* spelling :
           {&candidate.written, &candidate.found, &candidate.absolute}) {
        if (spelling->size() == path.size() + 1 && spelling->starts_with(path)) {
          held = &candidate;
          length = path.size();
        }
      }
    }
    if (held == nullptr) return at;
  }
  at.directory = held->fd;
  at.error = held->error;
  // A doubled "/" after the directory must not make the rest a path from the root.
  while (length < path.size() && path[length] == '/') ++length;
  at.rest = length == path.size() ? "." : path.c_str() + length;
  return at;
}

const std::string& PosixFiles::held_spelling(const std::string& path) {
  const HeldDirectory* longest = nullptr;
  for (const HeldDirectory& held : held_) {
    if (held.written != held.found && path.starts_with(held.written) &&
        (longest == nullptr || held.written.size() > longest->written.size())) {
      longest = &held;
    }
  }
  if (longest == nullptr) return path;
  spelling_.assign(longest->found).append(path, longest->written.size());
  return spelling_;
}

bool PosixFiles::open_retrying(const std::string& path, int flags, int& fd) const {
  const Anchored at = anchored(path);
  if (at.error != 0) {
    fd = -1;
    errno = at.error;
    return false;
  }
  return open_at_retrying(at.directory, at.rest, flags, fd);
}

bool PosixFiles::status_of(const std::string& path, struct stat& st, bool follow) const {
  const Anchored at = anchored(path);
  if (at.error != 0) {
    errno = at.error;
    return false;
  }
  return ::fstatat(at.directory, at.rest, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

long PosixFiles::read_link(const std::string& path, char* buffer, std::size_t size) const {
  const Anchored at = anchored(path);
  if (at.error != 0) {
    errno = at.error;
    return -1;
  }
  return static_cast<long>(::readlinkat(at.directory, at.rest, buffer, size));
}

bool PosixFiles::accessible(const std::string& path, int mode) const {
  const Anchored at = anchored(path);
  if (at.error != 0) {
    errno = at.error;
    return false;
  }
  return ::faccessat(at.directory, at.rest, mode, AT_EACCESS) == 0;
}

// A new file, made by a root process in a directory that another user owns, becomes that
// user's, as if the user had made it: made O_EXCL and 0600 so that nobody holds or reads it
// while it is root's, then given the directory's owner and group and the mode the umask leaves,
// on the descriptor. Otherwise (not root, or a directory of root's) it is made as open(2)
// makes it, 0666 less the umask. A file system that refuses the owner or the mode (one without
// owners, root squashed) leaves the file as it was made: no failure. Gives false, with errno,
// when the file cannot be made; EEXIST when something stands there after all.
bool PosixFiles::create_file(const std::string& path, int flags, int& fd) const {
  if (::geteuid() != 0) {
    return open_retrying(path, flags | O_CREAT, fd);
  }
  CreationPlace place;
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  place.last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!open_retrying(directory, O_PATH | O_DIRECTORY | O_CLOEXEC, place.directory)) return false;
  if (::fstat(place.directory, &place.status) != 0) {
    const int error = errno;
    ::close(place.directory);
    errno = error;
    return false;
  }
  const bool foreign_directory = place.status.st_uid != 0;
  do {
    fd = ::openat(place.directory, place.last.c_str(),
                  foreign_directory ? flags | O_CREAT | O_EXCL | O_NOFOLLOW : flags | O_CREAT,
                  foreign_directory ? 0600 : 0666);
  } while (fd < 0 && errno == EINTR);
  const bool made = fd >= 0;
  const int error = errno;
  ::close(place.directory);
  if (!made) {
    errno = error;
    return false;
  }
  if (foreign_directory) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The owner first: a change of owner takes the set-user and set-group bits away.
    static_cast<void>(::fchown(fd, place.status.st_uid, place.status.st_gid));
    static_cast<void>(::fchmod(fd, 0666 & ~mask));
  }
  return true;
}

// Whether no user but root and the process's own may make or rename entries in the directory:
// it is owned by one of them and gives neither its group nor others the right to write. Judged
// on the directory as opened.
bool PosixFiles::only_root_and_user_write(const std::string& directory) const {
  int fd = -1;
  if (!open_retrying(directory, O_PATH | O_DIRECTORY | O_CLOEXEC, fd)) return false;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  return known && (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

bool PosixFiles::writable(const std::string& path) const {
  return accessible(path, W_OK);
}

bool PosixFiles::directory_exists(const std::string& path) const {
  struct stat st {};
  return status_of(directory_of(path), st, true) && S_ISDIR(st.st_mode);
}

bool PosixFiles::unlink_path(const std::string& path) const {
  const Anchored at = anchored(path);
  if (at.error != 0) {
    errno = at.error;
    return false;
  }
  return ::unlinkat(at.directory, at.rest, 0) == 0;
}

bool PosixFiles::rename_path(const std::string& from, const std::string& to) const {
  const Anchored source = anchored(from);
  const Anchored target = anchored(to);
  if (source.error != 0 || target.error != 0) {
    errno = source.error != 0 ? source.error : target.error;
    return false;
  }
  return ::renameat(source.directory, source.rest, target.directory, target.rest) == 0;
}

int PosixFiles::open_listing(const std::string& path) const {
  int fd = -1;
  open_retrying(path.empty() ? std::string(".") : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, fd);
  return fd;
}

std::string PosixFiles::attribute_path(const std::string& path) const {
  const Anchored at = anchored(path);
  if (at.directory == AT_FDCWD || at.error != 0 || !proc_fds_) return path;
  return "/proc/self/fd/" + std::to_string(at.directory) + "/" + at.rest;
}

void PosixFiles::fail_errno(int error, ErrorSite site, const std::string& path,
                            const Text& name) const {
  throw_errno(error, site, path, name, error == ENOENT ? directory_exists(path) : true);
}

void PosixFiles::hold_directory(const Text& directory) {
  // The current directory is the process's own opening already.
  if (directory.empty()) return;
  std::string written;
  try {
    written = linux_path(directory, drives_);
  } catch (const Failure&) {
    return;  // no path (a drive without its root, a wildcard): every call on it fails as ever
  }
  if (written.empty()) return;
  if (written.back() != '/') written += '/';
  const bool kept = std::any_of(held_.begin(), held_.end(), [&written](const HeldDirectory& h) {
    return h.written == written && h.kept;
  });
  if (kept) return;
  HeldDirectory held;
  held.written = written;
  held.fd = open_held(written, held.found, held.error);
  try {
    held.absolute = absolute_path(held.found);
    if (!held.absolute.ends_with('/')) held.absolute += '/';
    if (held_.empty()) proc_fds_ = ::access("/proc/self/fd", X_OK) == 0;
    // Held again (by the next run on this door): the new opening takes the old one's place.
    const auto same = std::find_if(held_.begin(), held_.end(), [&written](const HeldDirectory& h) {
      return h.written == written;
    });
    if (same == held_.end()) {
      held_.push_back(held);
    } else {
      if (same->fd >= 0) ::close(same->fd);
      *same = std::move(held);
    }
  } catch (const std::exception&) {  // out of memory: the descriptor goes back
    if (held.fd >= 0) ::close(held.fd);
    throw;
  }
  // What was found by name before is found again through the descriptor.
  resolved_.clear();
}

std::optional<PosixFiles::HeldOpening> PosixFiles::held_opening(const Text& directory) {
  std::string written;
  try {
    written = linux_path(directory, drives_);
  } catch (const Failure&) {
    return std::nullopt;
  }
  if (written.empty()) return std::nullopt;
  if (written.back() != '/') written += '/';
  for (const HeldDirectory& held : held_) {
    if (held.written == written && held.fd >= 0) return HeldOpening{held.fd, held.absolute};
  }
  return std::nullopt;
}

void PosixFiles::keep_held(const Text& directory) {
  std::string written;
  try {
    written = linux_path(directory, drives_);
  } catch (const Failure&) {
    return;
  }
  if (written.empty()) return;
  if (written.back() != '/') written += '/';
  for (HeldDirectory& held : held_) {
    if (held.written == written) held.kept = true;
  }
}

int PosixFiles::open_held(const std::string& written, std::string& found, int& error) {
  // The parts still to go, each with whether it is one of the name's own (and so spelt in
  // `found`) or one of a followed link's.
  struct Part {
    std::string name;
    bool named = true;
  };
  std::vector<Part> parts;  // in reverse order: the next one at the back
  const auto push_parts = [&parts](const std::string& path, bool named) {
    std::vector<Part> ahead;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) ahead.push_back(Part{path.substr(start, end - start), named});
      start = end + 1;
    }
    parts.insert(parts.end(), ahead.rbegin(), ahead.rend());
  };
  const bool from_root = written.front() == '/';
  found = from_root ? "/" : "";
  std::string walked = found;  // where the walk stands, for the warning about a link
  int current = -1;
  if (!open_at_retrying(AT_FDCWD, from_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC,
                        current)) {
    error = errno;
    found = written;
    return -1;
  }
  push_parts(written, true);
  int hops = 0;
  const auto give_up = [&](int why) {
    error = why;
    ::close(current);
    // The rest of the name as written, for the messages about it.
    while (!parts.empty()) {
      if (parts.back().named) found += parts.back().name + "/";
      parts.pop_back();
    }
    return -1;
  };
  while (!parts.empty()) {
    Part part = std::move(parts.back());
    parts.pop_back();
    if (part.name == ".") {
      if (part.named) found += "./";
      continue;
    }
    std::string entry = part.name;
    int next = -1;
    bool opened = open_at_retrying(current, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, next);
    if (!opened && errno == ENOENT && entry != "..") {
      // The entry that differs only in the case of A to Z, the first in byte order.
      int listed = -1;
      const Listing listing(listing_of(
          open_at_retrying(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, listed) ? listed
                                                                                     : -1));
      bool matched = false;
      if (listing != nullptr) {
        ++listings_;
        while (const dirent* item = ::readdir(listing.get())) {
          const std::string_view candidate(item->d_name);
          if (same_folded(candidate, part.name) && (!matched || candidate < entry)) {
            entry = std::string(candidate);
            matched = true;
          }
        }
      }
      opened = matched &&
               open_at_retrying(current, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, next);
      if (!matched) errno = ENOENT;
    }
    if (!opened) {
      const int failed = errno;
      if (part.named) found += part.name + "/";
      return give_up(failed);
    }
    if (part.named) found += entry + "/";
    struct stat st {};
    if (::fstat(next, &st) != 0) {
      const int failed = errno;
      ::close(next);
      return give_up(failed);
    }
    if (S_ISLNK(st.st_mode)) {
      std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      long got = -1;
      const bool trusted = st.st_uid == 0 || st.st_uid == ::geteuid();
      if (trusted && ++hops <= max_link_hops) {
        for (;;) {
          got = static_cast<long>(::readlinkat(next, "", to.data(), to.size()));
          if (got < 0 || static_cast<std::size_t>(got) < to.size()) break;
          to.resize(to.size() * 2);  // the link grew since its status was taken
        }
      }
      const int failed = errno;
      ::close(next);
      if (!trusted) {
        // As a link anywhere else: one that neither root nor the run's user made is never
        // followed, and the directory behind it counts as not there.
        warn_foreign(walked + entry, static_cast<std::uint32_t>(st.st_uid));
        return give_up(ENOENT);
      }
      if (hops > max_link_hops) return give_up(ELOOP);
      if (got < 0) return give_up(failed);
      to.resize(static_cast<std::size_t>(got));
      if (!to.empty() && to.front() == '/') {
        int root = -1;
        if (!open_at_retrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, root)) {
          return give_up(errno);
        }
        ::close(current);
        current = root;
        walked = "/";
      }
      push_parts(to, false);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(next);
      return give_up(ENOTDIR);
    }
    ::close(current);
    current = next;
    walked += entry + "/";
  }
  return current;
}

bool PosixFiles::match_part(const std::string& directory, const std::string& part,
                            std::string& entry) {
  std::string key = directory + part;
  auto known = folded_.find(key);
  if (known != folded_.end()) {
    entry = known->second;
    return true;
  }

  struct stat st {};
  if (status_of(key, st)) {
    folded_[key] = part;
    entry = part;
    return true;
  }

  const Listing listing(listing_of(open_listing(directory)));
  if (listing == nullptr) return false;
  ++listings_;
  bool found = false;
  while (const dirent* item = ::readdir(listing.get())) {
    std::string_view candidate(item->d_name);
    if (same_folded(candidate, part) && (!found || candidate < entry)) {
      entry = std::string(candidate);
      found = true;
    }
  }
  if (found) folded_[key] = entry;
  return found;
}

namespace {

// Calls `visit(directory, part)` for each part of a path that names an entry, with the
// directory as resolved so far; `visit` gives the entry to go on with, or false to stop. The
// walk may begin past a directory already resolved: `start` bytes of the path, as `resolved`.
template <typename Visit>
std::string walk_parts(const std::string& path, Visit visit, std::string resolved = {},
                       std::size_t start = 0) {
  if (start == 0 && !path.empty() && path.front() == '/') {
    resolved = "/";
    start = 1;
  }
  bool going = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (going && !part.empty() && part != "." && part != "..") going = visit(resolved, part);
    resolved += part;
    if (end == path.size()) break;
    resolved += '/';
    start = end + 1;
  }
  return resolved;
}

}  // namespace

std::string PosixFiles::folded_path(const std::string& path) {
  // Under a held directory the walk begins past it: its parts were found when it was opened.
  std::size_t held = 0;
  if (held_prefix(path, held) == nullptr) held = 0;
  // Nothing below a part that matches nothing can match.
  return walk_parts(
      path,
      [this](const std::string& directory, std::string& part) {
        std::string entry;
        if (!match_part(directory, part, entry)) return false;
        part = std::move(entry);
        return true;
      },
      path.substr(0, held), held);
}

bool PosixFiles::forget_gone(const std::string& path) {
  std::size_t held = 0;
  if (held_prefix(path, held) == nullptr) held = 0;
  bool forgot = false;
  walk_parts(
      path,
      [this, &forgot](const std::string& directory, std::string& part) {
        auto known = folded_.find(directory + part);
        if (known == folded_.end()) return false;
        struct stat st {};
        if (!status_of(directory + known->second, st)) {
          folded_.erase(known);
          forgot = true;
          return false;
        }
        part = known->second;
        return true;
      },
      path.substr(0, held), held);
  return forgot;
}

template <typename Attempt>
bool PosixFiles::on_path(const std::string& given, Attempt attempt, std::string& tried,
                         int& error) {
  const std::string& path = held_spelling(given);
  if (!resolved_.empty()) {
    const auto known = resolved_.find(path);
    if (known != resolved_.end()) {
      tried = known->second;
      if (attempt(tried)) return true;
      error = errno;
      if (!is_missing(error)) return false;
      resolved_.erase(known);
    }
  }

  tried = path;
  if (attempt(path)) return true;
  error = errno;
  if (!is_missing(error)) return false;

  // A remembered match may have gone since it was found: then once more, looked up afresh. Each
  // round forgets one match, so the rounds end.
  for (;;) {
    std::string folded = folded_path(path);
    if (folded != tried) {
      tried = folded;
      if (attempt(folded)) {
        // Only a shortcut past the failing try of the name as written, so it is kept small:
        // a run over thousands of folded message texts starts it afresh now and then.
        if (resolved_.size() >= max_resolved) resolved_.clear();
        resolved_[path] = std::move(folded);
        return true;
      }
      error = errno;
      if (!is_missing(error)) return false;
    }
    if (!forget_gone(path)) break;
  }
  return false;
}

void PosixFiles::fail_not_open(int handle) {
  fail(failure::bad_file_number, "handle " + std::to_string(handle));
}

void PosixFiles::map_name(const Text& name) {
  std::string path = linux_path(name, drives_);
  mapped_name_ = name;
  mapped_path_ = std::move(path);
}

int PosixFiles::open(const Text& name, Access access, bool create) {
  const int fd = open_descriptor(name, access, create);
  // Linux lets a directory be opened for reading (for writing it refuses with EISDIR); the
  // status taken for that check tells a FIFO too.
  if (access == Access::read_only) keep_as_file(fd, name, tried_);
  return keep_handle(fd, name, tried_);
}

int PosixFiles::open_to_judge(const Text& name) {
  // Left without blocking: whatever it is, nothing is read from it before it is judged, and a
  // FIFO that is never read never waits.
  int fd = -1;
  try {
    fd = open_descriptor(name, Access::read_only, false);
  } catch (const Failure&) {
    // A socket opens for nothing (ENXIO): it is judged through a descriptor of the name alone,
    // through which nothing can be read or written.
    fd = ::open(tried_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool socket = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    if (!socket) {
      if (fd >= 0) ::close(fd);
      throw;
    }
  }
  return keep_handle(fd, name, tried_);
}

int PosixFiles::open_descriptor(const Text& name, Access access, bool create) {
  const std::string& path = mapped_path(name);
  // Opened without blocking; what it turns out to be is checked as refuse_unless_file says. A
  // link at the end of the path is never opened through blindly: the opening fails with ELOOP,
  // and the link is looked at (open_through_links).
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  switch (access) {
    case Access::read_only:
      flags |= O_RDONLY;
      break;
    case Access::write_only:
      flags |= O_WRONLY;
      break;
    case Access::read_write:
      flags |= O_RDWR;
      break;
  }

  int fd = -1;
  std::string& tried = tried_;
  int error = 0;
  // An existing file is looked for first under every folding, so that creation never makes a
  // second file beside one that differs only in case. A new file takes the last part as written,
  // in the directory as found.
  bool opened = on_path(
      path, [&](const std::string& p) { return open_retrying(p, flags, fd); }, tried, error);
  if (!opened && create && error == ENOENT) {
    opened = create_file(tried, flags, fd);
    // Made by another meanwhile: the file found is the one opened.
    if (!opened && errno == EEXIST) opened = open_retrying(tried, flags, fd);
    if (!opened) error = errno;
  }
  if (!opened && error == ELOOP) {
    fd = open_through_links(tried, flags, create, name);
    opened = true;
  }
  if (!opened) fail_errno(error, ErrorSite::open, tried, name);
  return fd;
}

int PosixFiles::keep_handle(int fd, const Text& name, const std::string& path) {
  try {
    if (static_cast<std::size_t>(fd) >= handles_.size()) {
      handles_.resize(static_cast<std::size_t>(fd) + 1);
    }
    // Assigned into the slot's own storage: a scan that opens and closes one file for every
    // record allocates nothing here.
    HeldHandle& held = handles_[static_cast<std::size_t>(fd)];
    held.name = name;
    held.path = path;
    held.open = true;
  } catch (const std::exception&) {  // out of memory: the descriptor goes back
    ::close(fd);
    throw;
  }
  return fd;
}

void PosixFiles::fail_on_handle(int error, int handle) const {
  const HeldHandle& held = handles_[static_cast<std::size_t>(handle)];
  fail_errno(error, ErrorSite::handle, held.path, held.name);
}

void PosixFiles::refuse_handle_unless_file(int fd) const {
  const HeldHandle& held = handles_[static_cast<std::size_t>(fd)];
  refuse_unless_file(fd, held.name, held.path);
}

PosixFiles::LinkEnd PosixFiles::follow_links(const std::string& path, const Text& name) {
  LinkEnd end;
  end.path = path;
  for (int hop = 0; hop <= max_link_hops; ++hop) {
    struct stat st {};
    if (!status_of(end.path, st)) {
      if (errno == ENOENT) return end;
      // Failure numbers are those of the name (its directory is there), wherever a link led.
      fail_errno(errno, ErrorSite::name, path, name);
    }
    end.exists = true;
    end.status = st;
    if (!S_ISLNK(st.st_mode)) return end;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
      end.foreign = true;
      warn_foreign(end.path, static_cast<std::uint32_t>(st.st_uid));
      return end;
    }
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const long got = read_link(end.path, to.data(), to.size());
      if (got < 0) fail_errno(errno, ErrorSite::name, path, name);
      if (static_cast<std::size_t>(got) < to.size()) {
        to.resize(static_cast<std::size_t>(got));
        break;
      }
      to.resize(to.size() * 2);  // the link grew since its status was taken
    }
    end.path = !to.empty() && to.front() == '/' ? to : directory_of(end.path) + "/" + to;
    end.exists = false;
    ++end.hops;
  }
  fail_errno(ELOOP, ErrorSite::name, path, name);  // a loop of links: 75
}

int PosixFiles::open_through_links(const std::string& path, int flags, bool create,
                                   const Text& name) {
  // What stands under a name may change while it is looked at; each change is looked at
  // afresh, a few times.
  for (int round = 0; round < max_link_rounds; ++round) {
    const LinkEnd end = follow_links(path, name);
    int fd = -1;
    if (end.foreign) {
      // Counts as missing. Created: the link itself gives way to a regular file; what it points
      // to is never touched.
      if (!create) {
        fail_path(failure::file_not_found, path, name,
                  "a link owned by another user, not followed");
      }
      if (!unlink_path(end.path) && errno != ENOENT) {
        fail_errno(errno, ErrorSite::open, path, name);
      }
      if (create_file(end.path, flags | O_EXCL, fd)) return fd;
    } else if (!end.exists) {
      // A link of the sysop's that leads nowhere: what it names is made.
      if (!create) fail_errno(ENOENT, ErrorSite::open, path, name);
      if (create_file(end.path, flags | O_EXCL, fd)) return fd;
    } else if (open_retrying(end.path, flags, fd)) {
      return fd;
    }
    const int error = errno;
    if (error != EEXIST && error != ELOOP) fail_errno(error, ErrorSite::open, path, name);
  }
  fail_path(failure::path_file_access_error, path, name,
            "what stands under the name kept changing while it was opened");
}

void PosixFiles::warn_foreign(const std::string& path, std::uint32_t owner) {
  const std::string where = absolute_path(path);
  if (!warned_.insert(where).second || warnings_ == nullptr) return;
  const std::string user = user_name(owner);
  *warnings_ << "Kolpar: " << where << ": not followed: a link owned by " << user << "\n";
  warnings_->flush();
}

std::size_t PosixFiles::read_at(int handle, std::int64_t offset, char* buffer, std::size_t n) {
  int fd = checked(handle);
  ssize_t got = 0;
  do {
    got = ::pread(fd, buffer, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == ESPIPE) {
    // No positions: a FIFO or socket is refused; a device gives what it has now.
    refuse_handle_unless_file(fd);
    do {
      got = ::read(fd, buffer, n);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) fail_on_handle(errno, fd);
  return static_cast<std::size_t>(got);
}

void PosixFiles::write_at(int handle, std::int64_t offset, std::string_view bytes) {
  int fd = checked(handle);
  std::size_t done = 0;
  bool positioned = true;
  while (done < bytes.size()) {
    ssize_t put = positioned ? ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                        static_cast<off_t>(offset) + static_cast<off_t>(done))
                             : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == ESPIPE && positioned) {
      // No positions: a FIFO or socket is refused; a device takes the bytes in order.
      refuse_handle_unless_file(fd);
      positioned = false;
      continue;
    }
    if (put < 0) fail_on_handle(errno, fd);
    // A call that takes nothing would loop for ever; the disk cannot take the bytes.
    if (put == 0) fail_on_handle(ENOSPC, fd);
    done += static_cast<std::size_t>(put);
  }
}

std::int64_t PosixFiles::size(int handle) {
  int fd = checked(handle);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail_on_handle(errno, fd);
  const HeldHandle& held = handles_[static_cast<std::size_t>(fd)];
  refuse_unless_file(fd, st, held.name, held.path);
  return static_cast<std::int64_t>(st.st_size);
}

void PosixFiles::truncate(int handle, std::int64_t length) {
  int fd = checked(handle);
  int result = 0;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return;
  int error = errno;
  // A device or pipe has no length to cut, as when it is opened with truncation: nothing to do.
  struct stat st {};
  if (error == EINVAL && length >= 0 && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) return;
  fail_on_handle(error, fd);
}

FileIdentity PosixFiles::identity(int handle) {
  int fd = checked(handle);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail_on_handle(errno, fd);
  return identity_from(st);
}

void PosixFiles::sync(int handle) {
  int fd = checked(handle);
  int result = 0;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  // A device or pipe has nothing to bring to a disk.
  if (result != 0 && errno != EINVAL && errno != EROFS) fail_on_handle(errno, fd);
}

void PosixFiles::close(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size() ||
      !handles_[static_cast<std::size_t>(handle)].open) {
    return;
  }
  handles_[static_cast<std::size_t>(handle)].open = false;
  // Linux has let go of the descriptor even when close fails; EINTR says nothing was lost.
  if (::close(handle) != 0 && errno != EINTR) fail_on_handle(errno, handle);
}

std::vector<Text> PosixFiles::matching_names(const Text& name) {
  return list_matching(name, false);
}

std::vector<Text> PosixFiles::matching_entries(const Text& pattern) {
  return list_matching(pattern, true);
}

std::vector<Text> PosixFiles::list_matching(const Text& name, bool directories) {
  std::string path = linux_path(name, drives_, true);
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);

  std::string tried;
  int error = 0;
  if (!has_wildcard(last)) {
    struct stat st {};
    auto attempt = [this, &st](const std::string& p) { return status_of(p, st); };
    if (on_path(path, attempt, tried, error)) return {name};
    if (error == ENOENT && directory_exists(tried)) return {};
    fail_errno(error, ErrorSite::name, tried, name);
  }

  Listing listing;
  if (directory.empty()) {
    listing.reset(listing_of(open_listing("")));
    if (listing == nullptr) fail_errno(errno, ErrorSite::name, "./", name);
  } else {
    auto attempt = [this, &listing](const std::string& p) {
      listing.reset(listing_of(open_listing(p)));
      return listing != nullptr;
    };
    if (!on_path(directory, attempt, tried, error)) {
      // A missing directory: its own directory part decides nothing, the name's path is missing.
      if (error == ENOENT) fail_path(failure::path_not_found, tried, name, std::strerror(error));
      fail_errno(error, ErrorSite::name, tried, name);
    }
    directory = tried;
  }
  ++listings_;

  std::vector<std::string> entries;
  while (const dirent* item = ::readdir(listing.get())) {
    std::string_view entry(item->d_name);
    if (entry == "." || entry == "..") continue;
    // A Linux name that no DOS name can spell cannot be given back for removal.
    if (entry.find('\\') != std::string_view::npos || has_wildcard(entry)) continue;
    if (!pattern_matches(last, entry)) continue;
    struct stat st {};
    std::string full = directory + std::string(entry);
    if (!status_of(full, st) || (S_ISDIR(st.st_mode) && !directories)) continue;
    entries.emplace_back(entry);
  }
  listing.reset();
  std::sort(entries.begin(), entries.end());

  // Each match is named with the directory as the caller wrote it.
  std::size_t separator = name.find_last_of("\\/");
  std::string prefix;
  if (separator != Text::npos) {
    prefix = name.substr(0, separator + 1);
  } else if (is_drive_prefix(name)) {
    prefix = name.substr(0, 2);
  }
  std::vector<Text> names;
  names.reserve(entries.size());
  for (const std::string& entry : entries) {
    // "X:NAME" in the current directory would read as a drive.
    if (prefix.empty() && is_drive_prefix(entry)) {
      names.push_back("./" + entry);
    } else {
      names.push_back(prefix + entry);
    }
  }
  return names;
}

FileIdentity PosixFiles::identity_of(const Text& name) {
  std::string path = linux_path(name, drives_);
  struct stat st {};
  auto attempt = [this, &st](const std::string& p) { return status_of(p, st, true); };
  std::string tried;
  int error = 0;
  if (!on_path(path, attempt, tried, error)) fail_errno(error, ErrorSite::name, tried, name);
  return identity_from(st);
}

NameProbe PosixFiles::probe(const Text& name) {
  std::string path = name.empty() ? "." : linux_path(name, drives_);
  struct stat st {};
  auto attempt = [this, &st](const std::string& p) { return status_of(p, st, true); };
  std::string tried;
  int error = 0;
  NameProbe probe;
  if (!on_path(path, attempt, tried, error)) {
    if (!is_missing(error)) fail_errno(error, ErrorSite::name, tried, name);
    // "WP/" with WP a file is ENOTDIR: a directory that is not there.
    const bool directory = error == ENOENT && directory_exists(tried);
    probe.failure = directory ? failure::file_not_found : failure::path_not_found;
    return probe;
  }
  probe.kind = S_ISREG(st.st_mode)   ? NameKind::file
               : S_ISDIR(st.st_mode) ? NameKind::directory
                                     : NameKind::other;
  probe.writable = writable(tried);
  return probe;
}

void PosixFiles::replace(const Text& from, const Text& to, bool sync_directory) {
  int error = 0;
  struct stat st {};
  auto exists = [this, &st](const std::string& p) { return status_of(p, st); };
  std::string source;
  if (!on_path(linux_path(from, drives_), exists, source, error)) {
    fail_errno(error, ErrorSite::name, source, from);
  }
  // The file replaced may stand under a folded name: the new one takes its place, never a place
  // beside it. Whatever stands there is replaced itself: rename never follows a link.
  std::string target;
  if (!on_path(linux_path(to, drives_), exists, target, error) && !is_missing(error)) {
    fail_errno(error, ErrorSite::name, target, to);
  }
  if (!rename_path(source, target)) fail_errno(errno, ErrorSite::name, target, to);
  if (!sync_directory) return;

  // The rename lives in the directory: it is on the disk once the directory is.
  int directory = -1;
  if (!open_retrying(directory_of(target), O_RDONLY | O_DIRECTORY | O_CLOEXEC, directory)) {
    fail_errno(errno, ErrorSite::name, target, to);
  }
  int result = ::fsync(directory);
  const int sync_error = errno;
  ::close(directory);
  if (result != 0 && sync_error != EINVAL && sync_error != EROFS) {
    fail_errno(sync_error, ErrorSite::name, target, to);
  }
}

ReplaceTarget PosixFiles::replace_target(const Text& name) {
  const std::string path = linux_path(name, drives_);
  struct stat st {};
  auto attempt = [this, &st](const std::string& p) { return status_of(p, st); };
  std::string tried;
  int error = 0;
  ReplaceTarget target;
  target.directory = directory_of_name(name);
  target.file = name;
  bool exists = on_path(path, attempt, tried, error);
  if (!exists && !(error == ENOENT && directory_exists(tried))) {
    fail_errno(error, ErrorSite::name, tried, name);
  }
  std::string at = tried;  // the entry that the new file takes the place of
  if (exists && S_ISLNK(st.st_mode)) {
    const LinkEnd end = follow_links(tried, name);
    if (end.hops > 0) {
      // Beside the file the link leads to (or the link elsewhere that is not followed), named
      // by its Linux path from the root.
      // A held directory is named as it was found, and reached through its descriptor.
      const std::string beside = directory_of(end.path) + "/";
      std::size_t held_length = 0;
      const HeldDirectory* held = held_prefix(beside, held_length);
      std::string directory;
      if (held != nullptr && held_length == beside.size()) {
        directory = held->absolute;
      } else {
        char* resolved = ::realpath(directory_of(end.path).c_str(), nullptr);
        if (resolved == nullptr) fail_errno(errno, ErrorSite::name, tried, name);
        directory = resolved;
        ::free(resolved);
        if (directory != "/") directory += '/';
      }
      const std::size_t slash = end.path.rfind('/');
      at = directory + (slash == std::string::npos ? end.path : end.path.substr(slash + 1));
      // Names are the file layer's DOS names: a path that no DOS name can spell is refused.
      if (at.find_first_of("\\*?") != std::string::npos) {
        fail_path(failure::bad_file_name, at, name, "a link to a path that no DOS name can spell");
      }
      target.directory = directory;
      target.file = at;
    }
    exists = end.exists && !end.foreign;  // a link not followed counts as missing
    st = end.status;
    if (exists && !end.foreign) {
      struct stat here {};
      if (status_of(directory_of(tried), here, true) && here.st_dev != st.st_dev) {
        target.in_place = ReplaceTarget::InPlace::other_file_system;
      }
    }
  }
  target.exists = exists;
  target.other_names = exists && S_ISREG(st.st_mode) && st.st_nlink > 1;
  if (exists && target.in_place == ReplaceTarget::InPlace::no) {
    if (!S_ISREG(st.st_mode)) {
      target.in_place = ReplaceTarget::InPlace::not_a_file;
    } else if (target.other_names && st.st_uid == ::geteuid() &&
               only_root_and_user_write(directory_of(at))) {
      // Every name of the file is the sysop's to have made: they all see the new bytes. Where
      // anybody else may write the directory, a name there may be a link she made to a file of
      // the run's user (root's, for a root run), which must not be written through.
      target.in_place = ReplaceTarget::InPlace::hard_links;
    }
  }
  if (!writable(directory_of(at))) {
    target.directory_writable = false;
    target.refusal = std::strerror(errno);  // faccessat's
  }
  target.directory_path = absolute_path(directory_of(at));
  return target;
}

std::uint32_t PosixFiles::temporary_number() {
  std::uint32_t number = 0;
  ssize_t got = 0;
  do {
    got = ::getrandom(&number, sizeof number, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof number)) return number;
  int fd = -1;
  if (open_retrying("/dev/urandom", O_RDONLY | O_CLOEXEC, fd)) {
    got = ::read(fd, &number, sizeof number);
    ::close(fd);
    if (got == static_cast<ssize_t>(sizeof number)) return number;
  }
  // No source of randomness: a name that is taken is only tried again with the next number.
  ++fallback_number_;
  return fallback_number_ ^ static_cast<std::uint32_t>(::getpid()) ^
         static_cast<std::uint32_t>(::time(nullptr));
}

std::optional<int> PosixFiles::create_new(const Text& name) {
  const std::string path = linux_path(name, drives_);
  int fd = -1;
  auto attempt = [this, &fd](const std::string& p) {
    return open_retrying(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, fd);
  };
  std::string tried;
  int error = 0;
  if (!on_path(path, attempt, tried, error)) {
    if (error == EEXIST) return std::nullopt;
    fail_errno(error, ErrorSite::open, tried, name);
  }
  // Made 0600 less the umask; the caller gives it its mode.
  if (::fchmod(fd, 0600) != 0) {
    const int failed = errno;
    ::close(fd);
    unlink_path(tried);
    fail_errno(failed, ErrorSite::handle, tried, name);
  }
  return keep_handle(fd, name, tried);
}

namespace {

constexpr char acl_attribute[] = "system.posix_acl_access";

// The names of the extended attributes of a path (never through a link), each ended by a NUL.
bool attribute_names(const std::string& path, std::string& names) {
  for (;;) {
    const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP;  // a file system without them: none
    }
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = ::llistxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: more names since the size was asked
  }
}

// The value of one extended attribute; false, with errno, when it cannot be read.
bool attribute_value(const std::string& path, const char* name, std::string& value) {
  for (;;) {
    const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

}  // namespace

void PosixFiles::set_attributes(int handle, const Text& like) {
  const int fd = checked(handle);
  struct stat st {};
  std::string tried;
  bool found = false;
  if (!like.empty()) {
    auto attempt = [this, &st](const std::string& p) { return status_of(p, st); };
    int error = 0;
    found = on_path(linux_path(like, drives_), attempt, tried, error);
    if (!found && !is_missing(error)) fail_errno(error, ErrorSite::name, tried, like);
    // Taken away meanwhile, or a link put in its place: there is nothing to take after.
    found = found && !S_ISLNK(st.st_mode);
  }
  if (!found) {
    // A new file of a root process in a directory that another user owns becomes that user's,
    // with the directory's group; where the file system refuses, it stays as it was made.
    if (::geteuid() == 0) {
      struct stat directory {};
      const HeldHandle& held = handles_[static_cast<std::size_t>(fd)];
      if (status_of(directory_of(held.path), directory, true) && directory.st_uid != 0) {
        static_cast<void>(::fchown(fd, directory.st_uid, directory.st_gid));
      }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) fail_on_handle(errno, fd);
    return;
  }
  // The owner first: a change of owner takes the set-user and set-group bits away. The host BBS
  // reads the file with the rights it had; an owner the process may not give is left as it is,
  // and so is a group it is not in.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Not root and not in the file's group: the file stays the run's own.
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) fail_on_handle(errno, fd);
  // Then the ACL, as it is: set after the mode, it gives the group bits the mask it holds. The
  // ACL and the `user.` attributes must go over; others (security., trusted.) only where the
  // process may set them.
  const std::string reached = attribute_path(tried);
  std::string names;
  if (!attribute_names(reached, names)) fail_errno(errno, ErrorSite::name, tried, like);
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* attribute = names.c_str() + at;
    const std::string_view attribute_name(attribute);
    at += attribute_name.size() + 1;
    const bool kept = attribute_name == acl_attribute || attribute_name.starts_with("user.");
    if (!attribute_value(reached, attribute, value)) {
      if (errno == ENODATA || !kept) continue;  // ENODATA: gone since it was listed
      fail_errno(errno, ErrorSite::name, tried, like);
    }
    if (::fsetxattr(fd, attribute, value.data(), value.size(), 0) != 0 && kept) {
      fail_on_handle(errno, fd);
    }
  }
}

FileFacts PosixFiles::facts(const Text& name) {
  std::string path = name.empty() ? std::string(".") : linux_path(name, drives_);
  struct stat st {};
  auto attempt = [this, &st](const std::string& p) { return status_of(p, st); };
  std::string tried;
  int error = 0;
  FileFacts facts;
  if (!on_path(path, attempt, tried, error)) {
    if (is_missing(error)) return facts;
    fail_errno(error, ErrorSite::name, tried, name);
  }
  return facts_from(st);
}

FileFacts PosixFiles::handle_facts(int handle) {
  const int fd = checked(handle);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail_on_handle(errno, fd);
  return facts_from(st);
}

std::optional<int> PosixFiles::open_unfollowed(const Text& name) {
  const std::string path = linux_path(name, drives_);
  int fd = -1;
  auto attempt = [this, &fd](const std::string& p) {
    return open_retrying(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, fd);
  };
  std::string tried;
  int error = 0;
  if (!on_path(path, attempt, tried, error)) {
    if (is_missing(error)) return std::nullopt;
    if (error != ELOOP) fail_errno(error, ErrorSite::open, tried, name);
    // A link: a handle on the link itself, which tells what it is and reads nothing.
    if (!open_retrying(tried, O_PATH | O_NOFOLLOW | O_CLOEXEC, fd)) {
      if (is_missing(errno)) return std::nullopt;
      fail_errno(errno, ErrorSite::open, tried, name);
    }
  }
  return keep_handle(fd, name, tried);
}

std::uint32_t PosixFiles::run_user() {
  return static_cast<std::uint32_t>(::geteuid());
}

Text PosixFiles::user_name(std::uint32_t uid) {
  return kolpar::user_name(uid).value_or(std::to_string(uid));
}

Text PosixFiles::group_name(std::uint32_t gid) {
  return group_name_of(gid).value_or(std::to_string(gid));
}

void PosixFiles::sync_file_systems(const std::vector<Text>& names) {
  std::vector<dev_t> done;
  for (const Text& name : names) {
    // The directory that holds the name, or the name itself when it is a directory.
    const std::string path = name.empty() ? "." : linux_path(name, drives_);
    std::string found;
    int error = 0;
    struct stat st {};
    auto attempt = [this, &st](const std::string& p) { return status_of(p, st, true); };
    std::string directory = path;
    if (!on_path(path, attempt, found, error) || !S_ISDIR(st.st_mode)) {
      directory = directory_of(found.empty() ? path : found);
      if (!status_of(directory, st, true)) continue;  // nothing there was written
    } else {
      directory = found;
    }
    if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
    done.push_back(st.st_dev);
    int fd = -1;
    if (!open_retrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, fd)) {
      fail_errno(errno, ErrorSite::name, directory, name);
    }
    const int result = ::syncfs(fd);
    const int sync_error = errno;
    ::close(fd);
    if (result == 0) continue;
    // Without syncfs, the whole system's flush does it.
    if (sync_error == ENOSYS) {
      ::sync();
      return;
    }
    fail_errno(sync_error, ErrorSite::handle, directory, name);
  }
}

void PosixFiles::sync_directory(const Text& directory) {
  const std::string path = directory.empty() ? "." : linux_path(directory, drives_);
  int fd = -1;
  auto attempt = [&fd](const std::string& p) {
    do {
      fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0;
  };
  std::string tried;
  int error = 0;
  if (!on_path(path, attempt, tried, error)) fail_errno(error, ErrorSite::open, tried, directory);
  const int result = ::fsync(fd);
  const int sync_error = errno;
  ::close(fd);
  // A file system that keeps nothing to bring to a disk.
  if (result != 0 && sync_error != EINVAL && sync_error != EROFS) {
    fail_errno(sync_error, ErrorSite::handle, tried, directory);
  }
}

Text PosixFiles::boot_identity() {
  int fd = -1;
  do {
    fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  char buffer[64];
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return {};
  Text boot(buffer, static_cast<std::size_t>(got));
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  return boot;
}

Text PosixFiles::path_of(const Text& name) {
  std::string mapped;
  try {
    mapped = name.empty() ? "." : linux_path(name, drives_);
  } catch (const Failure&) {
    mapped.clear();
  }
  // As the calls take it, a directory's "/" kept at its end.
  if (!mapped.empty()) return absolute_path(resolved_path(mapped));
  // No Linux path: a drive without its root, a NUL byte or a wildcard. Shown as mapped.
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (is_drive_prefix(path)) {
    const char letter = path[0] >= 'a' ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
    const auto root = drives_.find(letter);
    std::string rest = path.substr(2);
    if (!rest.starts_with('/')) rest.insert(0, 1, '/');
    if (root == drives_.end() || root->second.empty()) {
      return std::string("$KOLPAR_DRIVE_") + letter + rest;
    }
    path = root->second + rest;
  }
  return absolute_path(path);
}

void PosixFiles::remove(const Text& name) {
  std::string path = linux_path(name, drives_);
  auto attempt = [this](const std::string& p) { return unlink_path(p); };
  std::string tried;
  int error = 0;
  if (!on_path(path, attempt, tried, error)) fail_errno(error, ErrorSite::name, tried, name);
}

namespace {}  // namespace

std::optional<std::string> PosixFiles::message_path(const Text& name) {
  std::string path;
  try {
    path = name.empty() ? "." : linux_path(name, drives_);
  } catch (const Failure&) {
    // A name that maps to no path (a drive without its root, NUL, "*" or "?") has none to show.
    return std::nullopt;
  }
  std::string absolute = absolute_path(resolved_path(path));
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

std::string PosixFiles::resolved_path(const std::string& path) {
  struct stat st {};
  auto attempt = [this, &st](const std::string& p) { return status_of(p, st); };
  std::string tried;
  int error = 0;
  if (!on_path(path, attempt, tried, error)) tried = folded_path(path);
  return tried;
}

std::string PosixFiles::failure_reason(const Text& name, Access access, int failure) {
  std::string path;
  try {
    path = name.empty() ? "." : linux_path(name, drives_);
  } catch (const Failure& refused) {
    if (refused.code() == failure::path_not_found && is_drive_prefix(name)) {
      const std::string letter(1, static_cast<char>(name[0] & ~0x20));
      return "the drive " + letter + ": has no root (KOLPAR_DRIVE_" + letter + " is not set)";
    }
    return "not a valid file name (it holds a NUL byte, \"*\" or \"?\")";
  }
  const bool directory =
      name.empty() || name.back() == '\\' || name.back() == '/' || name.back() == ':';
  struct stat st {};
  auto attempt = [this, &st](const std::string& p) { return status_of(p, st, true); };
  std::string tried;
  int error = 0;
  if (!on_path(path, attempt, tried, error)) return std::strerror(error);
  if (directory && !S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  if (!directory && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    return "a FIFO or socket, where a regular file is expected";
  }
  const int mode = access == Access::read_only    ? R_OK
                   : access == Access::write_only ? W_OK
                                                  : R_OK | W_OK;
  if (!accessible(tried, mode)) return std::strerror(errno);
  return kolpar::failure_reason(failure);
}

}  // namespace kolpar
