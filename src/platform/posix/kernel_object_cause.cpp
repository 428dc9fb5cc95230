// On POSIX the Windows code was mapped from an errno, which the error keeps.
#include "platform/kernel_object_cause.h"

namespace platform {

std::optional<OsError> native_cause(const KernelObjectError& error) {
  if (error.cause_errno == 0) return std::nullopt;
  return OsError{static_cast<std::uint32_t>(error.cause_errno)};
}

}  // namespace platform
