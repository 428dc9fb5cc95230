// Reading the kernel's list of held file locks, /proc/locks, for flock locks on one file.
#include "platform/posix/proc_locks.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {
namespace {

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

// A held lock reads "3: FLOCK  ADVISORY  WRITE 1234 fe:00:10954087 0 EOF"; a waiting request has
// "->" after the number, which shifts its fields so that it never matches.
bool is_matching_flock(std::string_view line, const struct stat& file, FlockKind kind, DeviceMatch match) {
  const std::vector<std::string_view> fields = split_fields(line);
  if (fields.size() < 6 || fields[1] != "FLOCK") return false;
  if (kind == FlockKind::WriteOnly && fields[3] != "WRITE") return false;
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
  if (inode != static_cast<std::uintmax_t>(file.st_ino)) return false;
  return match == DeviceMatch::InodeOnly || (major_number == major(file.st_dev) && minor_number == minor(file.st_dev));
}

}  // namespace

DeviceMatch device_match_for(int fd) {
  // btrfs gives each subvolume an anonymous st_dev, while the lock list shows the superblock's.
  constexpr decltype(statfs::f_type) kBtrfsMagic = 0x9123683E;
  struct statfs file_system{};
  if (::fstatfs(fd, &file_system) == 0 && file_system.f_type == kBtrfsMagic) return DeviceMatch::InodeOnly;
  return DeviceMatch::DeviceAndInode;
}

std::optional<bool> proc_locks_lists_flock(const struct stat& file, FlockKind kind, DeviceMatch match) {
  const UniqueFd locks(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
  if (!locks) return std::nullopt;
  std::array<char, 4096> buffer{};
  std::string line;
  for (;;) {
    const ssize_t count = retry_on_eintr([&] { return ::read(locks.get(), buffer.data(), buffer.size()); });
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    for (const char byte : std::string_view(buffer.data(), static_cast<std::size_t>(count))) {
      if (byte != '\n') {
        line += byte;
        continue;
      }
      if (is_matching_flock(line, file, kind, match)) return true;
      line.clear();
    }
  }
  return is_matching_flock(line, file, kind, match);
}

std::optional<bool> file_system_lists_flock(int fd_on_file_system, const struct stat& file, FlockKind kind) {
  return proc_locks_lists_flock(file, kind, device_match_for(fd_on_file_system));
}

}  // namespace platform::posix
