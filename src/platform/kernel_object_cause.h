// The system error behind a failed kernel-object call, for words beyond its Windows code.
#pragma once

#include <optional>

#include "platform/kernel_objects.h"
#include "platform/os_error.h"

namespace platform {

// The native error that made the call fail (errno on POSIX, the code itself on Windows); nothing
// when no system call failed, as for a rule of the layer itself.
[[nodiscard]] std::optional<OsError> native_cause(const KernelObjectError& error);

}  // namespace platform
