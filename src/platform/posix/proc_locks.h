// Reading the kernel's list of held file locks, /proc/locks, for flock locks on one file.
#pragma once

#include <sys/stat.h>

#include <optional>

namespace platform::posix {

enum class FlockKind { Any, WriteOnly };

// How a lock line is matched to the file: by device and inode, or by inode alone where the file
// system's st_dev is not the device the list shows (btrfs subvolumes).
enum class DeviceMatch { DeviceAndInode, InodeOnly };

// Whether the kernel lists a held flock of `kind` on the file; nullopt when the list cannot be
// read. Waiting requests ("->" lines) do not count.
[[nodiscard]] std::optional<bool> proc_locks_lists_flock(const struct stat& file, FlockKind kind,
                                                         DeviceMatch match = DeviceMatch::DeviceAndInode);

// The matching that the file system of an open file needs.
[[nodiscard]] DeviceMatch device_match_for(int fd);

// proc_locks_lists_flock with the matching of the file system that `fd_on_file_system` is on:
// the file's own descriptor, or one of the folder that holds it when the file cannot be opened.
[[nodiscard]] std::optional<bool> file_system_lists_flock(int fd_on_file_system, const struct stat& file,
                                                          FlockKind kind);

}  // namespace platform::posix
