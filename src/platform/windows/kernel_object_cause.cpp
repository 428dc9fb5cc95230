// On Windows the code is the system's own.
#include "platform/kernel_object_cause.h"

namespace platform {

std::optional<OsError> native_cause(const KernelObjectError& error) { return OsError{error.code}; }

}  // namespace platform
