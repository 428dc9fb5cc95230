// Whether an open file is held under an exclusive advisory lock by another open file.
#pragma once

#include <sys/stat.h>

namespace platform::posix {

// True when another open file description holds an fcntl write lock on any part of the file, or
// an flock(LOCK_EX) on it. Takes no lock and never waits. A file system that cannot report its
// locks (the query fails, /proc/locks cannot be read) counts as holding none.
[[nodiscard]] bool is_exclusively_locked(int fd, const struct stat& status);

}  // namespace platform::posix
