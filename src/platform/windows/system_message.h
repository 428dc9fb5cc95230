// The system's message text for an error code, from the system's table or a module's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/windows_api.h"

namespace platform::windows {

// The message for `code` from `module`'s message table, then the system's (module may be null),
// without trailing blanks and line breaks, in UTF-8; empty when neither has one.
[[nodiscard]] std::string system_message(std::uint32_t code, HMODULE module);

}  // namespace platform::windows
