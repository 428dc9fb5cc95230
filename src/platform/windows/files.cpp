// File operations on Windows: CreateFileW with the share modes the program relies on.
#include "platform/files.h"

#include <algorithm>
#include <utility>

#include "platform/windows/file_listing.h"
#include "platform/windows/long_path.h"
#include "platform/windows/unique_handles.h"
#include "platform/windows/windows_api.h"

namespace platform {

struct ReadOnlyFile::Impl {
  FileHandle handle;
};

struct NewFile::Impl {
  FileHandle handle;
  std::filesystem::path path;
  // Made to go with its last handle unless renamed, and marked for that deletion now.
  bool deleted_unless_renamed = false;
  bool marked = false;
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile call is given.
constexpr std::size_t kMaxTransfer = 1u << 30;

std::unexpected<OsError> last_error() { return std::unexpected(last_os_error()); }

std::expected<void, OsError> mark_for_deletion(HANDLE handle, bool delete_file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = delete_file ? TRUE : FALSE;
  if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return last_error();
  return {};
}

// Opening with no access rights and backup semantics reaches directories too, and follows links.
std::expected<FileMetadata, OsError> metadata_through_handle(const std::filesystem::path& path) {
  const FileHandle handle(::CreateFileW(file_call_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return last_error();
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle.get(), &information)) return last_error();
  const bool directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The link has been followed, so the attributes are the target's.
  return FileMetadata{.is_directory = directory, .is_file = !directory};
}

}  // namespace

std::expected<FileMetadata, OsError> query_metadata_from_listing(const std::filesystem::path& path) {
  WIN32_FIND_DATAW entry{};
  const FindHandle search(
      ::FindFirstFileExW(file_call_path(path).c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!search) return last_error();
  const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool symbolic_link =
      (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
  return FileMetadata{.is_directory = directory, .is_file = !directory && !symbolic_link};
}

std::expected<FileMetadata, OsError> query_metadata(const std::filesystem::path& path) {
  return metadata_through_handle(path);
}

std::expected<FileMetadata, OsError> query_metadata_of_held_file(const std::filesystem::path& path) {
  auto metadata = metadata_through_handle(path);
  if (metadata) return metadata;
  const DWORD error = metadata.error().code;
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return metadata;
  return query_metadata_from_listing(path);
}

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

std::expected<std::size_t, OsError> ReadOnlyFile::read(std::span<char> buffer) {
  DWORD count = 0;
  const auto wanted = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
  if (!::ReadFile(impl_->handle.get(), buffer.data(), wanted, &count, nullptr)) return last_error();
  return static_cast<std::size_t>(count);
}

// A directory never opens here (no backup semantics), so a disk file is a regular file.
bool ReadOnlyFile::is_regular_file() const { return ::GetFileType(impl_->handle.get()) == FILE_TYPE_DISK; }

std::expected<ReadOnlyFile, OsError> open_existing_shared_read(const std::filesystem::path& path) {
  // A null security-attributes pointer makes the handle non-inheritable.
  FileHandle handle(
      ::CreateFileW(file_call_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle) return last_error();
  return ReadOnlyFile(std::make_unique<ReadOnlyFile::Impl>(std::move(handle)));
}

// Share modes hold for every kind of holder alike.
std::expected<ReadOnlyFile, OsError> open_lock_file_shared_read(const std::filesystem::path& path) {
  return open_existing_shared_read(path);
}

NewFile::NewFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;
NewFile::~NewFile() = default;

std::expected<void, OsError> NewFile::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    if (!::WriteFile(impl_->handle.get(), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, OsError> NewFile::flush_to_storage() {
  if (!::FlushFileBuffers(impl_->handle.get())) return last_error();
  return {};
}

std::expected<void, OsError> NewFile::copy_ownership_and_permissions_from(const ReadOnlyFile&) { return {}; }

std::expected<void, OsError> NewFile::keep_when_closed() {
  if (!impl_->marked) return {};
  if (auto cleared = mark_for_deletion(impl_->handle.get(), false); !cleared) return cleared;
  impl_->marked = false;
  return {};
}

// The rename opens the file by name; the handle of this file shares delete access, which that
// open needs. A file marked for deletion cannot be opened at all, so the mark goes first, and
// comes back if the rename fails.
std::expected<void, OsError> NewFile::rename_replacing(const std::filesystem::path& target) {
  if (auto kept = keep_when_closed(); !kept) return kept;
  if (!::MoveFileExW(file_call_path(impl_->path).c_str(), file_call_path(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const OsError error = last_os_error();
    if (impl_->deleted_unless_renamed && mark_for_deletion(impl_->handle.get(), true)) impl_->marked = true;
    return std::unexpected(error);
  }
  impl_->deleted_unless_renamed = false;
  impl_->path = target;
  return {};
}

// Windows makes no unnamed files, so nothing is ever to be named.
std::expected<void, OsError> NewFile::take_name(const std::filesystem::path&) {
  return std::unexpected(OsError{ERROR_NOT_SUPPORTED});
}

namespace {

std::expected<NewFile, OsError> create_exclusively(const std::filesystem::path& path, DWORD access) {
  FileHandle handle(::CreateFileW(file_call_path(path).c_str(), access, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return last_error();
  return NewFile(std::make_unique<NewFile::Impl>(std::move(handle), path));
}

}  // namespace

std::expected<NewFile, OsError> create_new_file(const std::filesystem::path& path) {
  return create_exclusively(path, GENERIC_READ | GENERIC_WRITE);
}

std::expected<std::optional<NewFile>, OsError> create_unnamed_file(const std::filesystem::path&) {
  return std::nullopt;
}

std::expected<NewFile, OsError> create_new_file_deleted_unless_renamed(const std::filesystem::path& path) {
  auto created = create_exclusively(path, GENERIC_READ | GENERIC_WRITE | DELETE);
  if (!created) return created;
  // A file that cannot be marked is closed and deleted here, and its creation reported as failed.
  if (auto marked = mark_for_deletion(created->impl().handle.get(), true); !marked) {
    {
      const NewFile closing = std::move(*created);
    }
    (void)remove_file(path);
    return std::unexpected(marked.error());
  }
  created->impl().deleted_unless_renamed = true;
  created->impl().marked = true;
  return created;
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(file_call_path(path).c_str())) return last_error();
  return {};
}

// GetFullPathNameW resolves as CreateFileW does, the current directory of another drive
// included; joining to the working directory would leave "C:rel" relative.
std::expected<std::filesystem::path, OsError> absolute_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  auto full = full_path_name(path);
  if (!full) return std::unexpected(full.error());
  return std::filesystem::path(*std::move(full));
}

std::expected<void, OsError> flush_directory(const std::filesystem::path&) { return {}; }

}  // namespace platform
