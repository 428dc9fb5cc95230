// Namespace folders, object file names and the liveness of object files.
#include "platform/posix/object_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "common/fnv1a.h"
#include "platform/kernel_objects.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/whole_number.h"

namespace platform::posix {
namespace {

constexpr WinError kErrorTooManyOpenFiles = 4;
constexpr WinError kErrorGenFailure = 31;
constexpr WinError kErrorDiskFull = 112;
constexpr WinError kErrorFilenameExcedRange = 206;

// Stems longer than this are shortened and completed by a hash of the whole name, so that the
// file name, with its kind, uid and tag, stays well inside NAME_MAX.
constexpr std::size_t kMaxStem = 160;
constexpr std::size_t kKeptPrefix = 96;
// The completing hash is 128 bits: FNV-1a from its own basis, then from that basis with its
// halves swapped.
constexpr std::uint64_t kSecondHashBasis = 0x84222325cbf29ce4ULL;

std::unexpected<KernelObjectError> last_error() { return std::unexpected(error_from_errno(errno)); }

// UTF-16 to generalized UTF-8: unpaired surrogates are written as three-byte sequences of their
// own, so that every UTF-16 name maps to a distinct byte string.
std::string generalized_utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t value = text[i];
    if (value >= 0xD800 && value <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      value = 0x10000 + ((value - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    if (value < 0x80) {
      out += static_cast<char>(value);
    } else if (value < 0x800) {
      out += static_cast<char>(0xC0 | (value >> 6));
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      out += static_cast<char>(0xE0 | (value >> 12));
      out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (value >> 18));
      out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (value & 0x3F));
    }
  }
  return out;
}

bool is_plain_name_byte(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
         byte == '_';
}

void append_hex(std::string& out, std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// Every byte outside [A-Za-z0-9_-] becomes %XX; '.' is escaped too, since it separates the stem
// from the kind and the uid.
std::string escape_stem(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string stem;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_plain_name_byte(byte)) {
      stem += c;
    } else {
      stem += '%';
      stem += kDigits[byte >> 4];
      stem += kDigits[byte & 0xF];
    }
  }
  if (stem.size() <= kMaxStem) return stem;
  std::size_t kept = kKeptPrefix;
  // Never cut an escape in two.
  for (std::size_t back = 1; back <= 2; ++back) {
    if (stem[kept - back] == '%') kept -= back;
  }
  std::string shortened = stem.substr(0, kept);
  shortened += "~";
  append_hex(shortened, common::fnv1a(bytes));
  append_hex(shortened, common::fnv1a(bytes, kSecondHashBasis));
  return shortened;
}

enum class FileState { Live, Leftover, Foreign };

// Foreign: not an object file of ours at all (not a regular file, not owned by the uid its name
// gives, or with more than one link, as a planted hard link would have).
FileState classify(const UniqueFd& folder, const std::string& name, uid_t named_owner, struct stat& status) {
  if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return FileState::Foreign;
  if (!S_ISREG(status.st_mode) || status.st_uid != named_owner || status.st_nlink != 1) return FileState::Foreign;
  const UniqueFd probe(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!probe) {
    // A file this user may not open cannot be asked about its locks: it counts as held, which
    // errs towards "exists, access denied".
    return errno == EACCES ? FileState::Live : FileState::Foreign;
  }
  struct stat opened{};
  if (::fstat(probe.get(), &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
    return FileState::Foreign;
  }
  // An exclusive lock is granted only when no open handle holds its shared one. The probe closes
  // at once, so the lock never outlives this look.
  if (::flock(probe.get(), LOCK_EX | LOCK_NB) == 0) return FileState::Leftover;
  return FileState::Live;
}

}  // namespace

KernelObjectError error_from_errno(int error) {
  const auto windows_code = [error]() -> WinError {
    switch (error) {
      case EACCES:
      case EPERM:
      case EROFS:
      case ELOOP:
      case ENOTDIR:
      case EISDIR: return kErrorAccessDenied;
      case ENOENT: return kErrorPathNotFound;
      case ENOMEM: return kErrorNotEnoughMemory;
      case EMFILE:
      case ENFILE: return kErrorTooManyOpenFiles;
      case ENOSPC:
      case EDQUOT: return kErrorDiskFull;
      case ENAMETOOLONG: return kErrorFilenameExcedRange;
      case EBADF: return kErrorInvalidHandle;
      case EINVAL: return kErrorInvalidParameter;
      default: return kErrorGenFailure;
    }
  };
  return KernelObjectError(windows_code(), error);
}

std::expected<ObjectFileName, KernelObjectError> map_object_name(std::u16string_view name) {
  // The Windows calls read the name up to its terminating NUL.
  name = name.substr(0, name.find(u'\0'));
  ObjectFileName mapped;
  if (name.starts_with(u"Global\\")) {
    mapped.global = true;
    name.remove_prefix(7);
  } else if (name.starts_with(u"Local\\")) {
    name.remove_prefix(6);
  }
  if (name.empty()) return std::unexpected(kErrorInvalidName);
  mapped.stem = escape_stem(generalized_utf8(name));
  return mapped;
}

std::string random_tag() {
  std::uint64_t value = 0;
  // Only unguessable names keep another user from making them first; where the system has no
  // random bytes to give, the clock still gives names that a retry after EEXIST moves on from.
  if (::getrandom(&value, sizeof(value), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(value))) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    value = common::fnv1a(std::string_view(reinterpret_cast<const char*>(&now), sizeof(now)));
  }
  std::string tag;
  append_hex(tag, value);
  return tag;
}

std::expected<FolderGuard, KernelObjectError> FolderGuard::take(const UniqueFd& folder) {
  if (posix::retry_on_eintr([&] { return ::flock(folder.get(), LOCK_EX); }) != 0) return last_error();
  return FolderGuard(folder.get());
}

std::optional<FolderGuard> FolderGuard::try_take(const UniqueFd& folder) {
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return FolderGuard(folder.get());
}

FolderGuard::FolderGuard(FolderGuard&& other) noexcept : folder_(std::exchange(other.folder_, -1)) {}

FolderGuard::~FolderGuard() {
  if (folder_ < 0) return;
  const int saved = errno;
  ::flock(folder_, LOCK_UN);
  errno = saved;
}

std::string own_object_file_name(std::string_view stem, ObjectKind kind) {
  std::string name(stem);
  name += '.';
  name += static_cast<char>(kind);
  name += '.';
  name += std::to_string(::geteuid());
  name += '.';
  name += random_tag();
  return name;
}

std::expected<std::optional<LiveObjectFile>, KernelObjectError> find_live_object(const UniqueFd& folder,
                                                                                 std::string_view stem) {
  // A description of its own, so that reading the entries moves no offset that others share.
  UniqueFd listing_fd(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return last_error();
  const UniqueDir listing(::fdopendir(listing_fd.get()));
  if (!listing) return last_error();
  static_cast<void>(listing_fd.release());  // the stream owns it now
  const uid_t user = ::geteuid();
  std::optional<LiveObjectFile> found;
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing.get())) {
    // "<stem>.<kind>.<uid>.<tag>"; stems hold no '.'.
    const std::string_view entry_name(entry->d_name);
    const std::size_t dot = entry_name.find('.');
    if (dot == 0 || dot == std::string_view::npos || entry_name.size() < dot + 4 || entry_name[dot + 2] != '.')
      continue;
    const char kind_letter = entry_name[dot + 1];
    if (kind_letter != static_cast<char>(ObjectKind::Mutex) && kind_letter != static_cast<char>(ObjectKind::Event)) {
      continue;
    }
    const std::size_t tag_dot = entry_name.find('.', dot + 3);
    uid_t owner = 0;
    if (tag_dot == std::string_view::npos || tag_dot + 1 == entry_name.size() ||
        !parse_whole_number(entry_name.substr(dot + 3, tag_dot - dot - 3), 10, owner)) {
      continue;
    }
    const bool wanted = entry_name.substr(0, dot) == stem;
    // Other names are looked at only to clear away the user's own leftovers.
    if (!wanted && owner != user) continue;
    const std::string name(entry_name);
    struct stat status{};
    const FileState state = classify(folder, name, owner, status);
    if (state == FileState::Live) {
      if (wanted && !found)
        found = LiveObjectFile{name, static_cast<ObjectKind>(kind_letter), status.st_dev, status.st_ino};
    } else if (owner == user) {
      // Ours and dead (or in the way of our own file name): removed, so that nothing of a dead
      // holder's object is left to find and the folder does not fill up.
      leftovers.push_back(name);
    }
  }
  for (const std::string& name : leftovers) ::unlinkat(folder.get(), name.c_str(), 0);
  return found;
}

}  // namespace platform::posix
