// Finding flock locks on one file through the kernel's list of held locks, /proc/locks, and, where
// the list cannot tell files apart, through the open files of the processes.
#include "platform/posix/proc_locks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/lock_list_line.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {
namespace {

// The held flock of `kind` that a line shows.
std::optional<ListedFlock> parse_flock(std::string_view line, FlockKind kind) {
  auto lock = parse_listed_flock(line);
  if (!lock || (kind == FlockKind::WriteOnly && !lock->write)) return std::nullopt;
  return lock;
}

// Calls on_line for each line of a file below /proc, until it returns true. False when the file
// cannot be opened or read.
template <class OnLine>
bool for_each_line(int directory, const char* path, const OnLine& on_line) {
  const UniqueFd file(::openat(directory, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file) return false;
  std::array<char, 4096> buffer{};
  std::string line;
  for (;;) {
    const ssize_t count = retry_on_eintr([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
    if (count < 0) return false;
    if (count == 0) break;
    for (const char byte : std::string_view(buffer.data(), static_cast<std::size_t>(count))) {
      if (byte != '\n') {
        line += byte;
        continue;
      }
      if (on_line(std::string_view(line))) return true;
      line.clear();
    }
  }
  if (!line.empty()) on_line(std::string_view(line));
  return true;
}

enum class Asked { Found, NotFound, OutOfReach };

bool is_the_file(const struct stat& entry, const struct stat& file) {
  return entry.st_dev == file.st_dev && entry.st_ino == file.st_ino;
}

// Whether one of a process's open files is `file` and holds an flock of `kind` on it: its fdinfo
// lists the locks held through that very open file description.
Asked ask_process(int proc, std::string_view pid, const struct stat& file, FlockKind kind) {
  const std::string fd_folder = std::string(pid) + "/fd";
  UniqueFd folder_fd(::openat(proc, fd_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return errno == ENOENT ? Asked::NotFound : Asked::OutOfReach;
  const UniqueDir folder(::fdopendir(folder_fd.get()));
  if (!folder) return Asked::OutOfReach;
  static_cast<void>(folder_fd.release());  // the stream owns it now
  const std::string info_folder = std::string(pid) + "/fdinfo/";
  while (const dirent* entry = ::readdir(folder.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat target{};
    // Following the entry reaches the open file itself, whatever became of its name.
    if (::fstatat(::dirfd(folder.get()), entry->d_name, &target, 0) != 0 || !is_the_file(target, file)) continue;
    bool holds = false;
    for_each_line(proc, (info_folder + entry->d_name).c_str(), [&](std::string_view line) {
      holds = line.starts_with("lock:") && parse_flock(line.substr(5), kind).has_value();
      return holds;
    });
    if (holds) return Asked::Found;
  }
  return Asked::NotFound;
}

// The holder named in the list may have handed its open file on and ended (a lock taken before a
// fork), so in the end every process is asked.
Asked ask_every_process(int proc, const struct stat& file, FlockKind kind) {
  UniqueFd listing_fd(::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return Asked::OutOfReach;
  const UniqueDir listing(::fdopendir(listing_fd.get()));
  if (!listing) return Asked::OutOfReach;
  static_cast<void>(listing_fd.release());
  Asked result = Asked::NotFound;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    switch (ask_process(proc, name, file, kind)) {
      case Asked::Found: return Asked::Found;
      case Asked::OutOfReach: result = Asked::OutOfReach; break;
      case Asked::NotFound: break;
    }
  }
  return result;
}

}  // namespace

FlockLook look_for_flock(const struct stat& file, FlockKind kind) {
  bool exact_match = false;
  std::vector<pid_t> holders_to_ask;
  const bool read = for_each_line(AT_FDCWD, "/proc/locks", [&](std::string_view line) {
    const auto lock = parse_flock(line, kind);
    if (!lock || lock->inode != static_cast<std::uintmax_t>(file.st_ino)) return false;
    exact_match = lock->major_number == major(file.st_dev) && lock->minor_number == minor(file.st_dev);
    if (!exact_match) holders_to_ask.push_back(lock->pid);
    return exact_match;
  });
  if (!read) return FlockLook::Unknown;
  if (exact_match) return FlockLook::Held;
  if (holders_to_ask.empty()) return FlockLook::NotHeld;

  const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return FlockLook::Unknown;
  for (const pid_t pid : holders_to_ask) {
    if (pid > 0 && ask_process(proc.get(), std::to_string(pid), file, kind) == Asked::Found) return FlockLook::Held;
  }
  switch (ask_every_process(proc.get(), file, kind)) {
    case Asked::Found: return FlockLook::Held;
    case Asked::OutOfReach: return FlockLook::Unknown;
    case Asked::NotFound: break;
  }
  return FlockLook::NotHeld;
}

}  // namespace platform::posix
