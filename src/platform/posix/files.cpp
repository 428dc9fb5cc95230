// File operations on POSIX: descriptors opened close-on-exec, advisory locks standing in for
// Windows' share modes.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/lock_probe.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

namespace platform {

struct ReadOnlyFile::Impl {
  UniqueFd fd;
};

struct NewFile::Impl {
  UniqueFd fd;
  std::filesystem::path path;
};

namespace {

std::unexpected<OsError> last_error() { return std::unexpected(last_os_error()); }

std::expected<FileMetadata, OsError> stat_metadata(const std::filesystem::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return last_error();
  // stat follows links, so what it describes is never a link itself. Devices, FIFOs and sockets
  // are no files of the profile: reading one could block or never end.
  return FileMetadata{.is_directory = S_ISDIR(status.st_mode), .is_file = S_ISREG(status.st_mode)};
}

// Owner and group where this process may set them: a process without the privilege keeps its own
// user, and the group too unless it belongs to the old file's group.
std::expected<void, OsError> copy_owner(int target, const struct stat& original) {
  if (::fchown(target, original.st_uid, original.st_gid) == 0) return {};
  if (errno != EPERM) return last_error();
  if (::fchown(target, static_cast<uid_t>(-1), original.st_gid) == 0 || errno == EPERM) return {};
  return last_error();
}

// The access ACL is the one extended attribute that carries permissions. A file system without
// ACLs answers ENOTSUP; a file without one ENODATA, and then the copy must have none either, as
// it may have taken one from the directory's default ACL.
std::expected<void, OsError> copy_access_acl(int source, int target) {
  static constexpr const char* kAccessAcl = "system.posix_acl_access";
  std::vector<char> acl(256);
  for (;;) {
    const ssize_t size = ::fgetxattr(source, kAccessAcl, acl.data(), acl.size());
    if (size >= 0) {
      if (::fsetxattr(target, kAccessAcl, acl.data(), static_cast<std::size_t>(size), 0) != 0) return last_error();
      return {};
    }
    if (errno == ERANGE) {
      const ssize_t needed = ::fgetxattr(source, kAccessAcl, nullptr, 0);
      if (needed < 0) return last_error();
      acl.resize(static_cast<std::size_t>(needed) + 1);
      continue;
    }
    if (errno == ENOTSUP) return {};
    if (errno != ENODATA) return last_error();
    if (::fremovexattr(target, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) return last_error();
    return {};
  }
}

}  // namespace

std::expected<FileMetadata, OsError> query_metadata(const std::filesystem::path& path) { return stat_metadata(path); }

// Without share modes a file held by another process can always be looked up; stat needs no
// access to the file itself.
std::expected<FileMetadata, OsError> query_metadata_of_held_file(const std::filesystem::path& path) {
  return stat_metadata(path);
}

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

std::expected<std::size_t, OsError> ReadOnlyFile::read(std::span<char> buffer) {
  const ssize_t count = posix::retry_on_eintr([&] { return ::read(impl_->fd.get(), buffer.data(), buffer.size()); });
  if (count < 0) return last_error();
  return static_cast<std::size_t>(count);
}

bool ReadOnlyFile::is_regular_file() const {
  struct stat status{};
  return ::fstat(impl_->fd.get(), &status) == 0 && S_ISREG(status.st_mode);
}

namespace {

std::expected<ReadOnlyFile, OsError> open_shared_read(const std::filesystem::path& path, posix::LockLook look) {
  // O_NONBLOCK keeps a FIFO or a device from holding the caller in open() or read(), and makes
  // the open of a file under another's lease fail at once instead of waiting for the lease to be
  // broken. Links are followed, as Windows follows them. A file that may not be read fails here,
  // which the running check counts as held.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return last_error();
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) return last_error();
  // Windows opens no directory without backup semantics.
  if (S_ISDIR(status.st_mode)) return std::unexpected(OsError{EISDIR});
  if (posix::is_exclusively_locked(fd.get(), look)) return std::unexpected(OsError{EWOULDBLOCK});
  return ReadOnlyFile(std::make_unique<ReadOnlyFile::Impl>(std::move(fd)));
}

}  // namespace

std::expected<ReadOnlyFile, OsError> open_existing_shared_read(const std::filesystem::path& path) {
  return open_shared_read(path, posix::LockLook::FcntlOnly);
}

std::expected<ReadOnlyFile, OsError> open_lock_file_shared_read(const std::filesystem::path& path) {
  return open_shared_read(path, posix::LockLook::FcntlAndFlock);
}

NewFile::NewFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;
NewFile::~NewFile() = default;

std::expected<void, OsError> NewFile::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = posix::retry_on_eintr([&] { return ::write(impl_->fd.get(), bytes.data(), bytes.size()); });
    if (written < 0) return last_error();
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, OsError> NewFile::flush_to_storage() {
  if (::fsync(impl_->fd.get()) != 0) return last_error();
  return {};
}

std::expected<void, OsError> NewFile::copy_ownership_and_permissions_from(const ReadOnlyFile& original) {
  const int source = original.impl().fd.get();
  const int target = impl_->fd.get();
  struct stat status{};
  if (::fstat(source, &status) != 0) return last_error();
  if (auto owned = copy_owner(target, status); !owned) return owned;
  if (auto listed = copy_access_acl(source, target); !listed) return listed;
  // Last: a change of owner clears the set-user-ID and set-group-ID bits, and so may an ACL.
  if (::fchmod(target, status.st_mode & 07777) != 0) return last_error();
  return {};
}

std::expected<void, OsError> NewFile::keep_when_closed() { return {}; }

std::expected<void, OsError> NewFile::rename_replacing(const std::filesystem::path& target) {
  if (::rename(impl_->path.c_str(), target.c_str()) != 0) return last_error();
  impl_->path = target;
  return {};
}

std::expected<NewFile, OsError> create_new_file(const std::filesystem::path& path) {
  // Owner-only until the caller gives the file the permissions it is meant to have.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return last_error();
  return NewFile(std::make_unique<NewFile::Impl>(std::move(fd), path));
}

std::expected<void, OsError> NewFile::take_name(const std::filesystem::path& path) {
  // Linking the descriptor itself needs CAP_DAC_READ_SEARCH, and fails with ENOENT without it;
  // its /proc entry serves everyone else.
  if (::linkat(impl_->fd.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) {
    if (errno != ENOENT) return last_error();
    const std::string own_entry = "/proc/self/fd/" + std::to_string(impl_->fd.get());
    if (::linkat(AT_FDCWD, own_entry.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return last_error();
  }
  impl_->path = path;
  return {};
}

std::expected<std::optional<NewFile>, OsError> create_unnamed_file(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) {
    // A file system without unnamed files refuses with EOPNOTSUPP; a kernel that does not know
    // the flag takes it for O_DIRECTORY and gives EISDIR.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return last_error();
  }
  return NewFile(std::make_unique<NewFile::Impl>(std::move(fd), std::filesystem::path()));
}

std::expected<NewFile, OsError> create_new_file_deleted_unless_renamed(const std::filesystem::path& path) {
  return create_new_file(path);
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

std::expected<std::filesystem::path, OsError> absolute_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  auto working_directory = current_directory();
  if (!working_directory) return std::unexpected(working_directory.error());
  return *working_directory / path;
}

std::expected<void, OsError> flush_directory(const std::filesystem::path& directory) {
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

}  // namespace platform
