// The owners of Windows file and directory-search handles, for the Windows file operations.
#pragma once

#include "platform/unique_handle.h"
#include "platform/windows/windows_api.h"

namespace platform {

// Supplies UniqueHandle with the empty value and close call for two handle kinds; search handles
// need FindClose, not CloseHandle. Both closes restore the last error, so a failure code survives
// an owner's destruction.
struct FileHandleOwnerTraits {
  using value_type = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) noexcept {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(error);
  }
};

using FileHandle = UniqueHandle<FileHandleOwnerTraits>;

struct FindHandleOwnerTraits {
  using value_type = HANDLE;
  // FindFirstFile reports failure with this value, so a failed search wraps as an empty owner.
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) noexcept {
    const DWORD error = ::GetLastError();
    ::FindClose(handle);
    ::SetLastError(error);
  }
};

using FindHandle = UniqueHandle<FindHandleOwnerTraits>;

}  // namespace platform
