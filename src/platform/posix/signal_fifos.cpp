// Global events as one FIFO per holder: making, finding, signalling and removing them.
#include "platform/posix/signal_fifos.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include "platform/posix/object_namespace.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/whole_number.h"

namespace platform::posix {
namespace {

constexpr char kFinalKind = static_cast<char>(ObjectKind::Event);
constexpr char kMakingKind = 't';
constexpr unsigned char kSignal = 1;

std::unexpected<KernelObjectError> last_error() { return std::unexpected(error_from_errno(errno)); }

std::string fifo_name(std::string_view stem, char kind) {
  return std::string(stem) + "." + kind + "." + std::to_string(::geteuid()) + "." + random_tag();
}

// Opens the writing end of the FIFO under `name` if it is one of `owner`'s with a reader. Never
// blocks: a FIFO opened without blocking for writing fails at once (ENXIO) when nobody reads it.
UniqueFd open_live_fifo(const UniqueFd& folder, const char* name, uid_t owner) {
  UniqueFd fifo(::openat(folder.get(), name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fifo) return fifo;
  struct stat status{};
  if (::fstat(fifo.get(), &status) != 0 || !S_ISFIFO(status.st_mode) || status.st_uid != owner) {
    errno = EACCES;  // not an object at all, whatever someone put under the name
    return UniqueFd();
  }
  return fifo;
}

// Calls `visit(name, owner)` for every final name of `stem` in the folder, read through a
// description of its own so that no offset is shared with anyone.
std::expected<void, KernelObjectError> for_each_fifo_name(const UniqueFd& folder, std::string_view stem,
                                                          const std::function<void(const char*, uid_t)>& visit) {
  UniqueFd listing_fd(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return last_error();
  const UniqueDir listing(::fdopendir(listing_fd.get()));
  if (!listing) return last_error();
  static_cast<void>(listing_fd.release());  // the stream owns it now
  while (const dirent* entry = ::readdir(listing.get())) {
    if (const auto owner = fifo_owner_in_name(entry->d_name, stem)) visit(entry->d_name, *owner);
  }
  return {};
}

// A write into a FIFO whose reader has just gone raises SIGPIPE; here it only means that this
// holder is ending. The signal is held back in this thread and taken away if it came.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  sigset_t pending_before;
  sigpending(&pending_before);
  const ssize_t written = retry_on_eintr([&] { return ::write(fd, data, size); });
  const int saved = errno;
  if (written < 0 && saved == EPIPE && sigismember(&pending_before, SIGPIPE) == 0) {
    const timespec now{};
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return written;
}

}  // namespace

std::optional<uid_t> fifo_owner_in_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return std::nullopt;
  name.remove_prefix(stem.size());
  if (name.size() < 5 || name[0] != '.' || name[1] != kFinalKind || name[2] != '.') return std::nullopt;
  name.remove_prefix(3);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  const std::string_view digits = name.substr(0, dot);
  // Only the form a maker writes: decimal, without a sign or leading zeros.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  uid_t owner = 0;
  if (!parse_whole_number(digits, 10, owner)) return std::nullopt;
  return owner;
}

std::expected<OwnFifo, KernelObjectError> create_own_fifo(const UniqueFd& folder, std::string_view stem, mode_t mode,
                                                          bool signalled) {
  const uid_t user = ::geteuid();
  bool others_live = false;
  std::vector<std::string> leftovers;
  auto looked = for_each_fifo_name(folder, stem, [&](const char* name, uid_t owner) {
    if (const UniqueFd live = open_live_fifo(folder, name, owner)) {
      others_live = true;
      // An event of the user's own that is signalled already (its helper has not yet ended
      // after a stop request) is this one's state too, as it would be for one shared event.
      // Another user's FIFO is never asked.
      if (owner == user && fifo_signalled(live).value_or(false)) signalled = true;
    } else if (owner == user && errno == ENXIO) {
      leftovers.emplace_back(name);  // ours, and nobody reads it: its maker is gone
    }
  });
  if (!looked) return std::unexpected(looked.error());
  for (const std::string& name : leftovers) ::unlinkat(folder.get(), name.c_str(), 0);

  // Made under a name that nobody takes for an object, and moved to its final name only once it
  // is open, so that its final name never shows a FIFO without a reader. A process killed in
  // these few calls leaves its making name behind; nothing can tell it from one still being
  // made, so it stays, an inode without data, until the folder's file system is made anew.
  std::string making;
  for (int attempt = 0; attempt < kRandomTagTries; ++attempt) {
    making = fifo_name(stem, kMakingKind);
    if (::mkfifoat(folder.get(), making.c_str(), 0600) == 0) break;
    if (errno != EEXIST || attempt + 1 == kRandomTagTries) return last_error();
  }
  const auto fail = [&](int error) {
    ::unlinkat(folder.get(), making.c_str(), 0);
    return std::unexpected(error_from_errno(error));
  };
  UniqueFd fifo(::openat(folder.get(), making.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fifo) return fail(errno);
  struct stat status{};
  if (::fstat(fifo.get(), &status) != 0) return fail(errno);
  if (!S_ISFIFO(status.st_mode) || status.st_uid != user) return fail(EACCES);
  if (::fchmod(fifo.get(), 0600 | (mode & 0022)) != 0) return fail(errno);
  if (signalled && write_without_sigpipe(fifo.get(), &kSignal, 1) != 1) return fail(errno);
  for (int attempt = 0; attempt < kRandomTagTries; ++attempt) {
    std::string name = fifo_name(stem, kFinalKind);
    if (::renameat2(folder.get(), making.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
      return OwnFifo{std::move(fifo), std::move(name), others_live};
    }
    if (errno != EEXIST) break;
  }
  return fail(errno);
}

bool some_fifo_lives(const UniqueFd& folder, std::string_view stem) {
  bool found = false;
  static_cast<void>(for_each_fifo_name(folder, stem, [&](const char* name, uid_t owner) {
    if (!found && open_live_fifo(folder, name, owner)) found = true;
  }));
  return found;
}

std::expected<void, KernelObjectError> signal_every_fifo(const UniqueFd& folder, std::string_view stem) {
  std::optional<KernelObjectError> failure;
  auto looked = for_each_fifo_name(folder, stem, [&](const char* name, uid_t owner) {
    const UniqueFd fifo = open_live_fifo(folder, name, owner);
    if (!fifo) return;  // gone, another's leftover, or one that may not be signalled by us
    // A full pipe (EAGAIN) is signalled already; a reader that went (EPIPE) is ending.
    if (write_without_sigpipe(fifo.get(), &kSignal, 1) < 0 && errno != EAGAIN && errno != EPIPE && !failure) {
      failure = error_from_errno(errno);
    }
  });
  if (!looked) return std::unexpected(looked.error());
  if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<bool, KernelObjectError> fifo_signalled(const UniqueFd& fifo) {
  int waiting = 0;
  if (::ioctl(fifo.get(), FIONREAD, &waiting) != 0) return last_error();
  return waiting > 0;
}

void remove_own_fifo_name(const UniqueFd& folder, const OwnFifo& own) {
  const int saved = errno;
  struct stat mine{};
  struct stat entry{};
  if (::fstat(own.fifo.get(), &mine) == 0 &&
      ::fstatat(folder.get(), own.file_name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == entry.st_dev &&
      mine.st_ino == entry.st_ino) {
    ::unlinkat(folder.get(), own.file_name.c_str(), 0);
  }
  errno = saved;
}

}  // namespace platform::posix
