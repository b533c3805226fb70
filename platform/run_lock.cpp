// The run lock: flock on a directory. The descriptors are deliberately never closed, so the locks
// go with the process; they are closed on exec so no other program inherits them. flock binds an
// open file description, so a second opening of a directory this process holds would find it
// held by "another run": the directories held are kept by device and inode.
#include "platform/run_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The device and inode of every directory whose lock this process holds.
std::vector<std::pair<dev_t, ino_t>>& held_directories() {
  static std::vector<std::pair<dev_t, ino_t>> held;
  return held;
}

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
// parts. -1 when it is not there or cannot be opened.
int open_directory(const std::string& path) {
  const int fd = open_directory_at(path);
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
  const std::string folded = folded_path(path);
  if (folded.empty() || folded == path) return -1;
  return open_directory_at(folded);
}

}  // namespace

bool take_directory_lock(const Text& directory, const DriveRoots& drives) {
  std::string path;
  try {
    path = linux_path(directory, drives);
  } catch (const Failure&) {
    return true;  // a name that maps to no path names no directory
  }
  int fd = open_directory(path);
  if (fd < 0) return true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return true;
  }
  for (const auto& [device, inode] : held_directories()) {
    if (device == st.st_dev && inode == st.st_ino) {
      ::close(fd);
      return true;
    }
  }
  // Kept above the standard streams: a program started with one of them closed would otherwise
  // hold its lock under that stream's number.
  if (fd <= STDERR_FILENO) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved >= 0) {
      ::close(fd);
      fd = moved;
    }
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    held_directories().emplace_back(st.st_dev, st.st_ino);
    return true;
  }
  const bool held = errno == EWOULDBLOCK;
  ::close(fd);
  return !held;
}

bool take_run_lock() {
  return take_directory_lock("", DriveRoots());
}

}  // namespace kolpar
