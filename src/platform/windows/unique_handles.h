// The owners of Windows handles, side by side: each names its invalid value and its close
// function, and closing keeps the caller's last error.
#pragma once

#include "platform/unique_handle.h"
#include "platform/windows/windows_api.h"

namespace platform {

template <auto Close, class Value>
void close_keeping_last_error(Value value) noexcept {
  const DWORD error = ::GetLastError();
  Close(value);
  ::SetLastError(error);
}

// Processes, threads, mutexes and events: null when invalid.
struct KernelHandleTraits {
  using value_type = HANDLE;
  static HANDLE invalid() noexcept { return nullptr; }
  static void close(HANDLE handle) noexcept { close_keeping_last_error<&::CloseHandle>(handle); }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

// Files and directories from CreateFileW: INVALID_HANDLE_VALUE when invalid.
struct FileHandleTraits {
  using value_type = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) noexcept { close_keeping_last_error<&::CloseHandle>(handle); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;

// Directory searches from FindFirstFileExW.
struct FindHandleTraits {
  using value_type = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) noexcept { close_keeping_last_error<&::FindClose>(handle); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

// Memory that a call allocated with LocalAlloc for its caller, such as a converted security descriptor.
struct LocalMemoryTraits {
  using value_type = HLOCAL;
  static HLOCAL invalid() noexcept { return nullptr; }
  static void close(HLOCAL memory) noexcept { close_keeping_last_error<&::LocalFree>(memory); }
};
using LocalMemory = UniqueHandle<LocalMemoryTraits>;

}  // namespace platform
