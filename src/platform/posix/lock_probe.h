// Whether an open file is held under an exclusive advisory lock by another open file.
#pragma once

#include <sys/stat.h>

namespace platform::posix {

// Which exclusive locks of others an open looks for. fcntl write locks are asked of the kernel for
// the open file itself, at the cost of one call. flock locks can only be found in the kernel's
// list of all locks, whose every read stalls all file locking on the machine for some
// milliseconds, so they are looked for only where a program is known to hold one.
enum class LockLook { FcntlOnly, FcntlAndFlock };

// True when another open file description holds an fcntl write lock on any part of the file, or,
// with FcntlAndFlock, an flock(LOCK_EX) on it. Takes no lock and never waits. A lock that cannot
// be found out (the query fails, the list cannot be read or cannot tell the file apart) counts as
// none.
[[nodiscard]] bool is_exclusively_locked(int fd, const struct stat& status, LockLook look);

}  // namespace platform::posix
