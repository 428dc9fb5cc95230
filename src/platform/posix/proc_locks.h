// Finding flock locks on one file through the kernel's list of held locks, /proc/locks.
#pragma once

#include <sys/stat.h>

namespace platform::posix {

enum class FlockKind { Any, WriteOnly };

enum class FlockLook {
  Held,
  NotHeld,
  // The list cannot be read, or a lock that may be the file's could not be told apart from one on
  // another file: its holder's open files are out of reach (another user's process).
  Unknown,
};

// Whether another open file description holds an flock of `kind` on the file that `file` (its
// fstat) describes. Takes no lock. The list names each lock's file by the device of its file
// system and its inode number. Where that device is the file's st_dev, the line is the file's.
// Where it is not (btrfs gives each subvolume and snapshot a device number of its own, shows the
// file system's in the list, and repeats inode numbers in every subvolume), a line with the same
// inode number counts only when an open file of some process is this very file and holds an flock
// there: the lock's holder is asked first, then every process whose open files may be read. Reads
// the list once, and anything else only for such lines, which are rare.
[[nodiscard]] FlockLook look_for_flock(const struct stat& file, FlockKind kind);

}  // namespace platform::posix
