// One line of the kernel's list of held file locks, as /proc/locks and the "lock:" lines of
// /proc/<pid>/fdinfo/<fd> show it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::posix {

// A held flock: "3: FLOCK  ADVISORY  WRITE 1234 fe:00:10954087 0 EOF". The device is the file
// system's, in hexadecimal; the inode number is decimal.
struct ListedFlock {
  bool write = false;
  // 0 where the holder lies outside this process's pid namespace (the list shows 0 or -1).
  pid_t pid = 0;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  std::uintmax_t inode = 0;
};

// The held flock a line shows, or nullopt for any other line: a waiting request ("3: -> FLOCK
// ..."), an fcntl or OFD lock, a lease, or text of another form. Fields are parted by blanks and
// tabs.
[[nodiscard]] std::optional<ListedFlock> parse_listed_flock(std::string_view line);

}  // namespace platform::posix
