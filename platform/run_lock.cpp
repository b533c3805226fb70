// The run lock: flock on the current directory. The descriptor is deliberately never closed, so
// the lock goes with the process; it is closed on exec so no other program inherits it.
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kolpar {

bool take_run_lock() {
  int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return true;
  int result = 0;
  do {
    result = ::flock(directory, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  bool held = errno == EWOULDBLOCK;
  ::close(directory);
  return !held;
}

}  // namespace kolpar
