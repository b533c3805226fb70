// The run lock: an OFD write lock on KOLPAR.LCK, opened on a descriptor of its directory. The
// descriptors (directory and lock file) are deliberately never closed, so the locks go with the
// process; they are closed on exec so no other program inherits them. An OFD lock binds an open
// file description, so a second opening of a lock file this process holds would find it held by
// "another run": the directories held are kept by device and inode.
//
// The lock file is opened O_NOFOLLOW and O_NONBLOCK, and must be a regular file: a link put there
// is never followed (a root run would otherwise create or lock a file anywhere), and a FIFO
// neither blocks the opening nor counts as a lock. It is created with no more rights than the
// directory's writers have, so that nobody who may not write the directory can open it, even for
// reading: a read lock would stop every run as surely as a write lock.
#include "platform/run_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"

namespace kolpar {

namespace {

struct CloseListing {
  void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};

// A directory whose lock this process holds, with the descriptors kept for the process's life.
struct HeldDirectory {
  dev_t device;
  ino_t inode;
  int directory;  // the directory's descriptor
  int lock_file;  // KOLPAR.LCK's, which holds the lock
};

std::vector<HeldDirectory>& held_directories() {
  static std::vector<HeldDirectory> held;
  return held;
}

// Rounds of opening and locking before a lock file that is replaced again and again under the
// run counts as one that cannot be taken.
constexpr int lock_rounds = 8;

int open_directory_at(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The path with each part that has no entry of its own replaced by the first entry of its
// directory in byte order that differs from it only in the case of A to Z, as the file layer
// matches names. Empty when a part matches nothing.
std::string folded_path(const std::string& path) {
  std::string resolved;
  std::size_t start = 0;
  if (!path.empty() && path.front() == '/') {
    resolved = "/";
    start = 1;
  }
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    struct stat st {};
    if (!part.empty() && part != "." && part != ".." &&
        ::lstat((resolved + part).c_str(), &st) != 0) {
      const std::unique_ptr<DIR, CloseListing> listing(
          ::opendir(resolved.empty() ? "." : resolved.c_str()));
      if (listing == nullptr) return {};
      std::string entry;
      while (const dirent* item = ::readdir(listing.get())) {
        const std::string_view candidate(item->d_name);
        if (same_folded(candidate, part) && (entry.empty() || candidate < entry)) {
          entry = std::string(candidate);
        }
      }
      if (entry.empty()) return {};
      part = std::move(entry);
    }
    resolved += part;
    if (end == path.size()) break;
    resolved += '/';
    start = end + 1;
  }
  return resolved;
}

// The directory at the Linux path, opened for its lock: as written, else along its folded
// parts; `opened` becomes the path it was opened by. -1 when it is not there or cannot be opened.
int open_directory(const std::string& path, std::string& opened) {
  opened = path;
  const int fd = open_directory_at(path);
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
  const std::string folded = folded_path(path);
  if (folded.empty() || folded == path) return -1;
  opened = folded;
  return open_directory_at(folded);
}

// The absolute form of a path for the sysop's messages, without a trailing "/".
std::string absolute_directory(const std::string& path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    std::string here(4096, '\0');
    while (::getcwd(here.data(), here.size()) == nullptr) {
      if (errno != ERANGE) return path;
      here.resize(here.size() * 2);
    }
    here.resize(std::char_traits<char>::length(here.c_str()));
    absolute = here + "/";
  }
  std::string rest = path;
  while (rest.starts_with("./")) rest.erase(0, 2);
  if (rest == ".") rest.clear();
  absolute += rest;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

// Kept above the standard streams: a program started with one of them closed would otherwise
// hold its lock under that stream's number, where the next opening of "standard input" finds it.
int above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return fd;
  ::close(fd);
  return moved;
}

// What a lock file that is not a regular file is, in words.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a device";
}

// Why the lock file could not be opened, in words.
std::string open_reason(int error) {
  if (error == ELOOP) return "a symbolic link";
  if (error == EISDIR) return "a directory";
  if (error == ENXIO) return "a socket";
  return std::strerror(error);
}

// A new lock file gets the rights of the directory's writers and no more: 0600, or 0660 with the
// directory's group where the group may write the directory. Under root in a directory owned by
// another user, it becomes that user's, as everything a root run makes there. A refusal to
// change the owner or group is no failure; the group's write right is then not given, since the
// file's group would be another.
void set_lock_file_rights(int fd, const struct stat& directory) {
  const bool group_writes = (directory.st_mode & S_IWGRP) != 0;
  const bool for_owner = ::geteuid() == 0 && directory.st_uid != 0;
  const uid_t owner = for_owner ? directory.st_uid : static_cast<uid_t>(-1);
  const gid_t group = group_writes || for_owner ? directory.st_gid : static_cast<gid_t>(-1);
  if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
    const int ignored = ::fchown(fd, owner, group);
    (void)ignored;
  }
  struct stat st {};
  const bool group_is_directorys = ::fstat(fd, &st) == 0 && st.st_gid == directory.st_gid;
  const int ignored = ::fchmod(fd, group_writes && group_is_directorys ? 0660 : 0600);
  (void)ignored;
}

int open_lock_file(int directory, int extra_flags) {
  int fd = -1;
  do {
    fd = ::openat(directory, lock_file_name,
                  O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The outcome for a directory whose lock is not taken; its descriptor is closed.
DirectoryLock not_taken(int directory, DirectoryLock lock, DirectoryLock::State state,
                        std::string reason = {}) {
  ::close(directory);
  lock.state = state;
  lock.reason = std::move(reason);
  return lock;
}

// Locks the directory open under `dir`, which it takes over; `absolute` is its path for the
// sysop's messages.
DirectoryLock lock_opened_directory(int dir, const std::string& absolute);

}  // namespace

DirectoryLock take_directory_lock(const Text& directory, const DriveRoots& drives) {
  std::string path;
  try {
    path = linux_path(directory, drives);
  } catch (const Failure&) {
    return DirectoryLock{};  // a name that maps to no path names no directory
  }
  std::string opened;
  const int dir = open_directory(path, opened);
  if (dir < 0) return DirectoryLock{};
  return lock_opened_directory(dir, absolute_directory(opened));
}

DirectoryLock take_directory_lock_at(int directory, const std::string& path) {
  int dir = -1;
  do {
    dir = ::fcntl(directory, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) return DirectoryLock{};
  std::string absolute = path;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return lock_opened_directory(dir, absolute);
}

namespace {

DirectoryLock lock_opened_directory(int dir, const std::string& absolute) {
  using State = DirectoryLock::State;
  DirectoryLock lock;
  struct stat dir_st {};
  if (::fstat(dir, &dir_st) != 0) return not_taken(dir, lock, State::unguarded);
  lock.directory_path = absolute;
  for (const HeldDirectory& held : held_directories()) {
    if (held.device == dir_st.st_dev && held.inode == dir_st.st_ino) {
      return not_taken(dir, lock, State::taken);
    }
  }
  dir = above_standard_streams(dir);

  for (int round = 0; round < lock_rounds; ++round) {
    int fd = open_lock_file(dir, 0);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
      fd = open_lock_file(dir, O_CREAT | O_EXCL);
      if (fd < 0 && errno == EEXIST) continue;  // made by another run in between: open that one
      // A directory this process may not write, holding no lock file, is not locked: a
      // read-only WP directory still answers.
      if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        return not_taken(dir, lock, State::unguarded);
      }
      created = fd >= 0;
    }
    if (fd < 0) return not_taken(dir, lock, State::cannot_open, open_reason(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return not_taken(dir, lock, State::cannot_open, std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return not_taken(dir, lock, State::cannot_open, kind_of(st.st_mode));
    }
    if (created) set_lock_file_rights(fd, dir_st);
    fd = above_standard_streams(fd);

    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int result = 0;
    do {
      result = ::fcntl(fd, F_OFD_SETLK, &whole);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EAGAIN || error == EACCES) return not_taken(dir, lock, State::held);
      // A file system without locks: no other run can hold one there either.
      return not_taken(dir, lock, State::unguarded);
    }
    // The file locked must be the one the name gives now: a lock on a file renamed away or
    // replaced in between would keep no other run out.
    struct stat now {};
    if (::fstatat(dir, lock_file_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino) {
      held_directories().push_back({dir_st.st_dev, dir_st.st_ino, dir, fd});
      lock.state = State::taken;
      return lock;
    }
    ::close(fd);  // and with it the lock on the file that is no longer the lock file
  }
  return not_taken(dir, lock, State::cannot_open, "replaced again and again while it was locked");
}

}  // namespace

std::optional<int> held_directory(std::uint64_t device, std::uint64_t inode) {
  for (const HeldDirectory& held : held_directories()) {
    if (static_cast<std::uint64_t>(held.device) == device &&
        static_cast<std::uint64_t>(held.inode) == inode) {
      return held.directory;
    }
  }
  return std::nullopt;
}

}  // namespace kolpar
