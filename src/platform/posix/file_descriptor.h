// The owner of a POSIX file descriptor, for the POSIX file operations.
#pragma once

#include <unistd.h>

#include <cerrno>

#include "platform/unique_handle.h"

namespace platform {

struct FileDescriptorTraits {
  using value_type = int;
  static constexpr int invalid() noexcept { return -1; }
  static void close(int fd) noexcept {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
};

using FileDescriptor = UniqueHandle<FileDescriptorTraits>;

}  // namespace platform
