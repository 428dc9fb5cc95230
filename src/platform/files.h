// The file operations the program needs, with Windows' sharing semantics on every platform.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "platform/os_error.h"

namespace platform {

// What the program asks of a path's metadata, links followed.
struct FileMetadata {
  bool is_directory = false;
  // A regular file: not a directory, and on POSIX not a device, FIFO or socket either.
  bool is_file = false;
};

[[nodiscard]] std::expected<FileMetadata, OsError> query_metadata(const std::filesystem::path& path);

// As query_metadata, but also answers for a file that another process holds open without sharing
// or that this user may not open: on a sharing violation or access denied the attributes come
// from the directory listing.
[[nodiscard]] std::expected<FileMetadata, OsError> query_metadata_of_held_file(const std::filesystem::path& path);

// An existing file opened for reading only, sharing read, write and delete; not inheritable.
class ReadOnlyFile {
 public:
  struct Impl;
  explicit ReadOnlyFile(std::unique_ptr<Impl> impl);
  ReadOnlyFile(ReadOnlyFile&&) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) noexcept;
  ~ReadOnlyFile();

  // Reads up to buffer.size() bytes; 0 at the end of the file.
  [[nodiscard]] std::expected<std::size_t, OsError> read(std::span<char> buffer);
  // The open object is a regular file, not a device, a FIFO or a socket (false when that cannot
  // be learnt). Asked of the open file, so that a name replaced since a look-up cannot mislead.
  [[nodiscard]] bool is_regular_file() const;
  [[nodiscard]] Impl& impl() { return *impl_; }
  [[nodiscard]] const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Never creates the file, and fails for a directory. On POSIX, which has no share modes, the
// open fails with EWOULDBLOCK while another open file holds an fcntl write lock on the file, the
// way Windows refuses a file held open without sharing; the check takes no lock itself.
[[nodiscard]] std::expected<ReadOnlyFile, OsError> open_existing_shared_read(const std::filesystem::path& path);

// As open_existing_shared_read, for a lock file that a program may hold with flock instead: on
// POSIX an flock(LOCK_EX) of another open file on this very file fails the open too. Finding one
// costs a read of the kernel's list of all locks, so no other file is opened this way.
[[nodiscard]] std::expected<ReadOnlyFile, OsError> open_lock_file_shared_read(const std::filesystem::path& path);

// A new file created exclusively, open for reading and writing, sharing delete; not inheritable.
class NewFile {
 public:
  struct Impl;
  explicit NewFile(std::unique_ptr<Impl> impl);
  NewFile(NewFile&&) noexcept;
  NewFile& operator=(NewFile&&) noexcept;
  ~NewFile();

  [[nodiscard]] std::expected<void, OsError> write_all(std::span<const char> bytes);
  // Flushes the file's data and metadata to stable storage.
  [[nodiscard]] std::expected<void, OsError> flush_to_storage();
  // Gives the file the owner and group of `original` where this process may set them, then every
  // mode bit and the access ACL, if it has one (POSIX; no effect on Windows).
  [[nodiscard]] std::expected<void, OsError> copy_ownership_and_permissions_from(const ReadOnlyFile& original);
  // Keeps a file made by create_new_file_deleted_unless_renamed when its last handle closes
  // (Windows); elsewhere its name lasts already and nothing changes.
  [[nodiscard]] std::expected<void, OsError> keep_when_closed();
  // Renames this open file to `target` in the same directory, replacing an existing file. The
  // file stays open under its new name.
  [[nodiscard]] std::expected<void, OsError> rename_replacing(const std::filesystem::path& target);
  // Gives a file made by create_unnamed_file its name, `path`; fails with an error for which
  // is_already_exists() holds when the name is taken.
  [[nodiscard]] std::expected<void, OsError> take_name(const std::filesystem::path& path);
  [[nodiscard]] Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Fails with an error for which is_already_exists() holds when the name is taken. On POSIX the
// file starts with mode 0600, until copy_ownership_and_permissions_from gives it others.
[[nodiscard]] std::expected<NewFile, OsError> create_new_file(const std::filesystem::path& path);

// A new file without a name in `directory`, open for reading and writing and not inheritable,
// which nothing outlives if the process ends before take_name(): on Linux an O_TMPFILE file with
// mode 0600. nullopt where there are no such files: on Windows, and on file systems that refuse
// them.
[[nodiscard]] std::expected<std::optional<NewFile>, OsError> create_unnamed_file(
    const std::filesystem::path& directory);

// As create_new_file, but on Windows the file goes when its last handle closes, so also when the
// process ends, unless keep_when_closed or rename_replacing has taken that away first: it is
// opened with DELETE access and marked for deletion at once; keep_when_closed clears the mark, as
// the rename does just before it runs if the mark is still there, and a failed rename sets it
// again. On POSIX, where a name cannot be tied to the process, the same as create_new_file.
[[nodiscard]] std::expected<NewFile, OsError> create_new_file_deleted_unless_renamed(const std::filesystem::path& path);

[[nodiscard]] std::expected<void, OsError> remove_file(const std::filesystem::path& path);

// `path` made absolute the way the system resolves it when it opens a file: a relative path is
// joined to the working directory; on Windows a drive-relative one ("C:rel") goes to the current
// directory of its own drive and a rooted one ("\\rel") to the drive of the working directory.
// An absolute path comes back as it is.
[[nodiscard]] std::expected<std::filesystem::path, OsError> absolute_path(const std::filesystem::path& path);

// Makes a finished rename in `directory` durable: fsync of the directory on POSIX; on Windows the
// rename is already written through, so this succeeds at once.
[[nodiscard]] std::expected<void, OsError> flush_directory(const std::filesystem::path& directory);

}  // namespace platform
