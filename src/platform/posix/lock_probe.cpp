// Looks for exclusive advisory locks on one open file by asking the kernel about that descriptor
// only: F_OFD_GETLK for fcntl and OFD locks, a non-blocking shared flock for flock locks.
#include "platform/posix/lock_probe.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace platform::posix {
namespace {

// Asks whether a read lock over the whole file could be placed; only a write lock of another
// owner is in its way. The OFD form counts locks of this process's other descriptors too, as
// Windows counts a second handle of the same process.
bool has_fcntl_write_lock(int fd) {
  struct flock probe{};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  probe.l_pid = 0;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) {
    if (errno != EINVAL) return false;
    // Kernels before 3.15 know only the process-owned form.
    probe = {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) != 0) return false;
  }
  return probe.l_type != F_UNLCK;
}

// flock has no query: a shared lock is granted unless another open file holds the exclusive one.
// The kernel answers at once (LOCK_NB), wherever the holder lives: in another PID namespace,
// under another user, not dumpable, on any file system that keeps flock locks. The lock is
// dropped at once; until then a browser's own non-blocking exclusive flock would fail, as a
// browser's exclusive open fails while a Windows helper holds its shared handle.
bool has_exclusive_flock(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    static_cast<void>(::flock(fd, LOCK_UN));
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace

bool is_exclusively_locked(int fd, LockLook look) {
  if (has_fcntl_write_lock(fd)) return true;
  return look == LockLook::FcntlAndFlock && has_exclusive_flock(fd);
}

}  // namespace platform::posix
