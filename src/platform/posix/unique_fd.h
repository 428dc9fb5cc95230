// The owners of POSIX descriptors, side by side; closing keeps the caller's errno.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_handle.h"

namespace platform {

template <auto Close, class Value>
void close_keeping_errno(Value value) noexcept {
  const int saved = errno;
  Close(value);
  errno = saved;
}

// File descriptors, opened with O_CLOEXEC (or the like) so that no started process inherits them.
struct UniqueFdTraits {
  using value_type = int;
  static constexpr int invalid() noexcept { return -1; }
  static void close(int fd) noexcept { close_keeping_errno<&::close>(fd); }
};
using UniqueFd = UniqueHandle<UniqueFdTraits>;

// Directory streams; closing one closes the descriptor it was opened on.
struct UniqueDirTraits {
  using value_type = DIR*;
  static constexpr DIR* invalid() noexcept { return nullptr; }
  static void close(DIR* directory) noexcept { close_keeping_errno<&::closedir>(directory); }
};
using UniqueDir = UniqueHandle<UniqueDirTraits>;

}  // namespace platform
