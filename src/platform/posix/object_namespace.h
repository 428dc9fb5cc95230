// Named kernel objects on POSIX: one file per object in a namespace folder (where the folders
// are: namespace_folders.cpp), alive while some open file description holds a shared flock on it.
//
// An object's file is "<encoded name>.<kind letter>.<uid of its creator>.<random tag>": each user
// creates and deletes only files of its own, so a file another user left behind never stops it
// from creating the object anew, and in the shared folder, which is sticky, nobody can delete or
// replace another user's files. A file counts as an object of the uid its name gives only when
// that uid owns it, and the tag is drawn anew whenever a name is taken, so a file that someone
// made under a name another user would choose keeps that user from nothing.
//
// These files live only in folders of the user's own. Every look-up, creation and last close of
// a folder's objects runs under an exclusive flock on the folder itself, which the kernel
// releases when a holder dies and which no other user can take. A file that nobody holds a lock
// on is a leftover of a dead holder and reads as absent. Global events, which other users may
// signal, are FIFOs in the shared folder instead (signal_fifos.h).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel_objects.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {

enum class ObjectKind : char { Mutex = 'm', Event = 'e' };

// A Windows object name split into its namespace and the file-name stem that stands for it.
struct ObjectFileName {
  bool global = false;
  std::string stem;  // only [A-Za-z0-9_-] and %XX escapes, never empty, short enough for a name
};

// "Global\" and "Local\" select the namespace; a name without either is local. The rest may hold
// any character; it must not be empty (kErrorInvalidName).
[[nodiscard]] std::expected<ObjectFileName, KernelObjectError> map_object_name(std::u16string_view name);

// Opens the user's own namespace folder of the local or global objects, creating it when
// missing, and checks that nobody else can plant or remove files in it. A folder that fails the
// check gives kErrorAccessDenied.
[[nodiscard]] std::expected<UniqueFd, KernelObjectError> open_namespace_folder(bool global);

// Opens the folder of the global events: the shared folder, root's and sticky, or where it is
// missing the user's own global folder.
[[nodiscard]] std::expected<UniqueFd, KernelObjectError> open_signal_folder();

// 16 random hexadecimal digits, for names that nobody can take first.
[[nodiscard]] std::string random_tag();
// How often a name with a fresh tag is tried after EEXIST. Few tries are needed: a tagged name is
// taken only by a random choice that met another.
inline constexpr int kRandomTagTries = 16;

// An exclusive flock on a namespace folder, released on destruction.
class FolderGuard {
 public:
  // Waits for the lock; holders keep it only for a few system calls, and only the folder's owner
  // can open it.
  [[nodiscard]] static std::expected<FolderGuard, KernelObjectError> take(const UniqueFd& folder);
  // Gives up at once when the lock is busy.
  [[nodiscard]] static std::optional<FolderGuard> try_take(const UniqueFd& folder);

  FolderGuard(FolderGuard&& other) noexcept;
  FolderGuard& operator=(FolderGuard&&) = delete;
  ~FolderGuard();

 private:
  explicit FolderGuard(int folder) : folder_(folder) {}
  int folder_;
};

// The live object of a stem, found under the folder guard.
struct LiveObjectFile {
  std::string file_name;
  ObjectKind kind;
  dev_t device;
  ino_t inode;
};

// Looks for a live object file of `stem`, deleting the user's own leftover files (of any name)
// on the way. Call under the folder guard.
[[nodiscard]] std::expected<std::optional<LiveObjectFile>, KernelObjectError> find_live_object(const UniqueFd& folder,
                                                                                               std::string_view stem);

// The file name this user gives a new object of `stem`.
[[nodiscard]] std::string own_object_file_name(std::string_view stem, ObjectKind kind);

// The Windows error for a failed file system call's errno, carrying that errno as its cause. The
// kernel objects map errno values here and nowhere else.
[[nodiscard]] KernelObjectError error_from_errno(int error);

}  // namespace platform::posix
