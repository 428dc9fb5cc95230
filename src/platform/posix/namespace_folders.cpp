// Where the namespace folders of the kernel objects are, and which of them are trusted.
//
// Global events, which every user may signal, live in /run/lock/halvorn-kernel-objects, the
// shared folder. /run/lock is where every user may keep lock files, on a small file system of
// its own (Debian mounts one there at boot), so whatever a user puts there never fills /run.
// The package's tmpfiles.d entry makes the folder at boot, before any user could make it first
// and own it (its owner could remove or replace every file in it): root's, sticky and writable by
// all; a helper that runs as root makes it the same way where it is missing. Where it is missing,
// or is not root's sticky folder, the user's global events live in a folder of the user's own
// ("global" inside the user's local folder), as global mutexes always do: shared by that user's
// helpers alone, and out of every other user's reach.
//
// Local objects live in $XDG_RUNTIME_DIR/halvorn-kernel-objects. Without that variable (cron, a
// bare ssh login) they live in the user's runtime folder that the login manager makes,
// /run/user/<uid>, where it exists; else in a folder of the user's own inside the shared folder,
// "local-<uid>-<n>", known by its owner and mode, so that a folder of that name that another user
// made first is only passed over; and only where there is no shared folder either, in
// /tmp/halvorn-kernel-objects-<uid>. Nothing here takes a lock that another user could hold.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/object_namespace.h"
#include "platform/posix/whole_number.h"

namespace platform::posix {
namespace {

// The name of every namespace folder: the shared one in /run, and the user's own ones.
constexpr std::string_view kFolderName = "halvorn-kernel-objects";
constexpr std::string_view kRunFolder = "/run";
constexpr std::string_view kSharedParent = "/run/lock";
constexpr std::string_view kGlobalSubfolder = "global";

std::unexpected<KernelObjectError> last_error() { return std::unexpected(error_from_errno(errno)); }

bool is_own_private(const struct stat& status, uid_t user) {
  return S_ISDIR(status.st_mode) && status.st_uid == user && (status.st_mode & 077) == 0;
}

// Opens the user's own folder `name` in `parent`, making it where it is missing. Someone else's
// folder, or one that others may write to, could hold planted objects and is refused.
std::expected<UniqueFd, KernelObjectError> open_own_folder(int parent, const std::string& name) {
  const uid_t user = ::geteuid();
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return last_error();
  struct stat status{};
  if (::fstat(folder.get(), &status) != 0) return last_error();
  if (status.st_uid != user || (status.st_mode & 077) != 0) return std::unexpected(kErrorAccessDenied);
  // A umask that took the owner's own bits is mended; the folder is ours.
  if ((status.st_mode & 0700) != 0700 && ::fchmod(folder.get(), 0700) != 0) return last_error();
  return folder;
}

// The shared folder is made complete under a random name and then moved into place, so that
// nobody ever sees it without its sticky bit and its permissions for all.
std::expected<void, KernelObjectError> create_shared_folder(int run) {
  for (int attempt = 0; attempt < kRandomTagTries; ++attempt) {
    const std::string temporary = std::string(kFolderName) + "." + random_tag();
    if (::mkdirat(run, temporary.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return last_error();
    }
    const auto discard = [&](int error) {
      ::unlinkat(run, temporary.c_str(), AT_REMOVEDIR);
      return std::unexpected(error_from_errno(error));
    };
    const UniqueFd made(::openat(run, temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made || ::fchmod(made.get(), 01777) != 0) return discard(errno);
    if (::renameat2(run, temporary.c_str(), run, std::string(kFolderName).c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    const int error = errno;
    static_cast<void>(discard(error));
    if (error == EEXIST) return {};  // another process was first
    return std::unexpected(error_from_errno(error));
  }
  return std::unexpected(kErrorAccessDenied);
}

// The shared folder, or none where it is missing and this process may not make it.
std::expected<std::optional<UniqueFd>, KernelObjectError> open_shared_folder() {
  const UniqueFd run(::open(std::string(kSharedParent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!run) return std::nullopt;  // a system without /run/lock has no shared folder either
  const std::string name(kFolderName);
  UniqueFd folder(::openat(run.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder && errno == ENOENT) {
    // Where even root cannot make it (a read-only /run), root's objects stay its own, like
    // everyone else's.
    if (::geteuid() != 0 || !create_shared_folder(run.get())) return std::nullopt;
    folder = UniqueFd(::openat(run.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder) {
    // Something else under the name (a file, a link, a folder closed to us) is no shared folder.
    if (errno == EACCES || errno == ENOTDIR || errno == ELOOP || errno == ENOENT) return std::nullopt;
    return last_error();
  }
  struct stat status{};
  if (::fstat(folder.get(), &status) != 0) return last_error();
  // Only a sticky folder keeps users from deleting or replacing each other's files, and only its
  // owner could still do so: that must be root. Any user may make a folder in /run/lock, so one
  // that is not root's (made before the package's entry ran) counts as missing and keeps nobody
  // from running.
  if ((status.st_mode & 01777) != 01777 || status.st_uid != 0) return std::nullopt;
  return std::optional<UniqueFd>(std::move(folder));
}

// The user's local folder inside the shared folder: the first of "local-<uid>-0", "-1", ... that
// is the user's own. Every process of the user walks the same names and mkdir is atomic, so two
// that start at once meet in one folder; a name another user took first is passed over. Once
// the user has one, it is found among all the folder's names, so that another user's folder
// going away later moves nobody.
std::expected<UniqueFd, KernelObjectError> open_own_folder_in_shared(const UniqueFd& shared) {
  const uid_t user = ::geteuid();
  const std::string prefix = "local-" + std::to_string(user) + "-";
  UniqueFd listing_fd(::openat(shared.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return last_error();
  const UniqueDir listing(::fdopendir(listing_fd.get()));
  if (!listing) return last_error();
  static_cast<void>(listing_fd.release());  // the stream owns it now
  std::optional<unsigned long> found;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    unsigned long number = 0;
    if (!name.starts_with(prefix) || !parse_whole_number(name.substr(prefix.size()), 10, number) ||
        (found && number >= *found)) {
      continue;
    }
    struct stat status{};
    if (::fstatat(shared.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && is_own_private(status, user)) {
      found = number;
    }
  }
  if (found) return open_own_folder(shared.get(), prefix + std::to_string(*found));
  for (unsigned long number = 0;; ++number) {
    const std::string name = prefix + std::to_string(number);
    if (::mkdirat(shared.get(), name.c_str(), 0700) == 0) return open_own_folder(shared.get(), name);
    if (errno != EEXIST) return last_error();
    struct stat status{};
    if (::fstatat(shared.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && is_own_private(status, user)) {
      return open_own_folder(shared.get(), name);
    }
  }
}

std::expected<UniqueFd, KernelObjectError> open_local_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return open_own_folder(AT_FDCWD, std::string(runtime) + "/" + std::string(kFolderName));
  }
  const std::string user_runtime = std::string(kRunFolder) + "/user/" + std::to_string(::geteuid());
  struct stat status{};
  if (::lstat(user_runtime.c_str(), &status) == 0 && is_own_private(status, ::geteuid())) {
    return open_own_folder(AT_FDCWD, user_runtime + "/" + std::string(kFolderName));
  }
  auto shared = open_shared_folder();
  if (!shared) return std::unexpected(shared.error());
  if (*shared) return open_own_folder_in_shared(**shared);
  return open_own_folder(AT_FDCWD, "/tmp/" + std::string(kFolderName) + "-" + std::to_string(::geteuid()));
}

std::expected<UniqueFd, KernelObjectError> open_own_global_folder() {
  auto local = open_local_folder();
  if (!local) return local;
  return open_own_folder(local->get(), std::string(kGlobalSubfolder));
}

}  // namespace

std::expected<UniqueFd, KernelObjectError> open_namespace_folder(bool global) {
  return global ? open_own_global_folder() : open_local_folder();
}

std::expected<UniqueFd, KernelObjectError> open_signal_folder() {
  auto shared = open_shared_folder();
  if (!shared) return std::unexpected(shared.error());
  if (*shared) return std::move(**shared);
  return open_own_global_folder();
}

}  // namespace platform::posix
