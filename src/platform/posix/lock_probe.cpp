// Looks for exclusive advisory locks without taking one: F_OFD_GETLK for fcntl locks, and
// /proc/locks for flock locks, which fcntl does not report.
#include "platform/posix/lock_probe.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_descriptor.h"

namespace platform::posix {
namespace {

// Asks whether a read lock over the whole file could be placed; only a write lock of another
// owner is in its way. The OFD form counts locks of this process's other descriptors too, as
// Windows counts a second handle of the same process.
bool has_fcntl_write_lock(int fd) {
  struct flock probe {};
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

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while (position < line.size()) {
    while (position < line.size() && line[position] == ' ') ++position;
    const std::size_t start = position;
    while (position < line.size() && line[position] != ' ') ++position;
    if (position > start) fields.push_back(line.substr(start, position - start));
  }
  return fields;
}

template <class T>
bool parse_number(std::string_view text, int base, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

// A /proc/locks line such as "3: FLOCK  ADVISORY  WRITE 1234 fe:00:10954087 0 EOF". Lines with
// "->" after the number are requests still waiting, not held locks.
bool is_held_flock_write_lock(std::string_view line, const struct stat& status) {
  const std::vector<std::string_view> fields = split_fields(line);
  if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE") return false;
  const std::string_view id = fields[5];
  const std::size_t first_colon = id.find(':');
  const std::size_t second_colon = id.find(':', first_colon + 1);
  if (first_colon == std::string_view::npos || second_colon == std::string_view::npos) return false;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  std::uintmax_t inode = 0;
  if (!parse_number(id.substr(0, first_colon), 16, major_number) ||
      !parse_number(id.substr(first_colon + 1, second_colon - first_colon - 1), 16, minor_number) ||
      !parse_number(id.substr(second_colon + 1), 10, inode)) {
    return false;
  }
  return major_number == major(status.st_dev) && minor_number == minor(status.st_dev) &&
         inode == static_cast<std::uintmax_t>(status.st_ino);
}

bool has_flock_write_lock(const struct stat& status) {
  const FileDescriptor locks(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
  if (!locks) return false;
  std::array<char, 4096> buffer{};
  std::string line;
  for (;;) {
    const ssize_t count = ::read(locks.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    for (const char byte : std::string_view(buffer.data(), static_cast<std::size_t>(count))) {
      if (byte != '\n') {
        line += byte;
        continue;
      }
      if (is_held_flock_write_lock(line, status)) return true;
      line.clear();
    }
  }
  return is_held_flock_write_lock(line, status);
}

}  // namespace

bool is_exclusively_locked(int fd, const struct stat& status) {
  return has_fcntl_write_lock(fd) || has_flock_write_lock(status);
}

}  // namespace platform::posix
