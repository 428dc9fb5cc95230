// Looks for exclusive advisory locks without taking one: F_OFD_GETLK for fcntl locks, and the
// kernel's lock list for flock locks, which fcntl does not report.
#include "platform/posix/lock_probe.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/posix/proc_locks.h"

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

}  // namespace

bool is_exclusively_locked(int fd, const struct stat& status, LockLook look) {
  if (has_fcntl_write_lock(fd)) return true;
  // A lock that cannot be found out counts as none: otherwise a system without the list would
  // make the browser look as if it always ran.
  return look == LockLook::FcntlAndFlock && look_for_flock(status, FlockKind::WriteOnly) == FlockLook::Held;
}

}  // namespace platform::posix
