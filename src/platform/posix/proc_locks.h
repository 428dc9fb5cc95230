// Reading the kernel's list of held file locks, /proc/locks, for flock locks on one file.
#pragma once

#include <sys/stat.h>

#include <optional>

namespace platform::posix {

enum class FlockKind { Any, WriteOnly };

// Whether the kernel lists a held flock of `kind` on the file with this device and inode; nullopt
// when the list cannot be read. Waiting requests ("->" lines) do not count.
[[nodiscard]] std::optional<bool> proc_locks_lists_flock(const struct stat& file, FlockKind kind);

}  // namespace platform::posix
