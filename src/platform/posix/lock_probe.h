// Whether an open file is held under an exclusive advisory lock by another open file.
#pragma once

namespace platform::posix {

// Which exclusive locks of others an open looks for. fcntl and OFD write locks are asked of the
// kernel for the open file itself. An flock can be found only by trying to take one, which for
// that instant keeps others from taking an exclusive one: so it is looked for only on the files
// that a program is known to hold by flock.
enum class LockLook { FcntlOnly, FcntlAndFlock };

// True when another open file description holds an fcntl or OFD write lock on any part of the
// file, or, with FcntlAndFlock, an exclusive flock on it. Asks about `fd` alone, and no call here
// waits: a lock that cannot be found out (the file system refuses the question) counts as none.
// With FcntlAndFlock a shared flock is taken on `fd` and dropped before this returns.
[[nodiscard]] bool is_exclusively_locked(int fd, LockLook look);

}  // namespace platform::posix
