// Named kernel objects: mutexes and manual-reset events in the session-local ("Local\") and
// global ("Global\") namespaces, with the results and error codes of the Windows calls.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/win_error.h"

namespace platform {

inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kEventModifyState = 0x0002;
inline constexpr std::uint32_t kCreateEventManualReset = 0x00000001;
inline constexpr std::uint32_t kCreateEventInitialSet = 0x00000002;
inline constexpr std::uint32_t kSddlRevision1 = 1;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 0x00000102;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// Failures of ConvertStringSecurityDescriptorToSecurityDescriptorW besides kErrorInvalidParameter.
inline constexpr WinError kErrorUnknownRevision = 1305;
inline constexpr WinError kErrorInvalidAcl = 1336;

// A failed call: the Windows error code that callers test and print, and, on POSIX, the errno
// that the code was mapped from. The cause is 0 where no system call failed (a rule of the layer
// itself, such as a name without a stem) and always on Windows, where the code is the system's.
// Callers compare the code; there is no comparison of the pair, which would tell causes apart.
struct KernelObjectError {
  // Implicit, so that a rule of the layer fails a call with its bare code.
  constexpr KernelObjectError(WinError windows_code, int errno_cause = 0) noexcept
      : code(windows_code), cause_errno(errno_cause) {}
  WinError code;
  int cause_errno;
};

// An open handle to a named kernel object. The object exists while any handle to it is open,
// in any process; a dead process's handles are closed by the system.
class KernelObject {
 public:
  struct Impl;
  explicit KernelObject(std::unique_ptr<Impl> impl);
  KernelObject(KernelObject&&) noexcept;
  KernelObject& operator=(KernelObject&&) noexcept;
  ~KernelObject();
  [[nodiscard]] Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A created or opened object, and whether the name already existed (GetLastError() was 183).
struct CreatedObject {
  KernelObject object;
  bool already_existed;
};

// A security descriptor converted from its string form; freed by its owner (LocalFree).
class SecurityDescriptor {
 public:
  struct Impl;
  explicit SecurityDescriptor(std::unique_ptr<Impl> impl);
  SecurityDescriptor(SecurityDescriptor&&) noexcept;
  SecurityDescriptor& operator=(SecurityDescriptor&&) noexcept;
  ~SecurityDescriptor();
  [[nodiscard]] Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Names and descriptor texts are UTF-16 and handed over with their terminating NUL (c_str()).

// Default security, not inheritable.
[[nodiscard]] std::expected<CreatedObject, KernelObjectError> CreateMutexW(const std::u16string& name,
                                                                           bool initial_owner);
// Default security, not inheritable.
[[nodiscard]] std::expected<CreatedObject, KernelObjectError> CreateEventW(const std::u16string& name,
                                                                           bool manual_reset, bool initial_state);
[[nodiscard]] std::expected<SecurityDescriptor, KernelObjectError> ConvertStringSecurityDescriptorToSecurityDescriptorW(
    const std::u16string& text, std::uint32_t revision);
// Security attributes of 24 bytes holding `descriptor`, not inheritable.
[[nodiscard]] std::expected<CreatedObject, KernelObjectError> CreateEventExW(const SecurityDescriptor& descriptor,
                                                                             const std::u16string& name,
                                                                             std::uint32_t flags,
                                                                             std::uint32_t desired_access);
// Not inheritable. A missing event gives kErrorFileNotFound; a name held by a mutex gives
// kErrorInvalidHandle.
[[nodiscard]] std::expected<KernelObject, KernelObjectError> OpenEventW(std::uint32_t desired_access,
                                                                        const std::u16string& name);
[[nodiscard]] std::expected<void, KernelObjectError> SetEvent(const KernelObject& event);

// Waits until one of the events is signalled and returns kWaitObject0 plus the lowest signalled
// index, kWaitTimeout when `milliseconds` (kInfinite: no limit) pass first, or kWaitFailed.
// Blocks without polling. The POSIX layer waits on events only, and only for any one of them
// (wait_all false); anything else fails.
[[nodiscard]] std::uint32_t WaitForMultipleObjects(std::span<const KernelObject* const> objects, bool wait_all,
                                                   std::uint32_t milliseconds);

}  // namespace platform
