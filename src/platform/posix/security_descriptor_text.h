// Reading a security descriptor text (SDDL) into what it lets accounts other than the creator do.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/kernel_objects.h"

namespace platform::posix {

// The rights that the descriptor's access list gives to every other signed-in account
// (authenticated users, everyone, users, interactive users), as the two things an object file
// lets other accounts do: read it (wait on an event) and write it (signal an event).
struct SharedAccess {
  bool may_wait = false;
  bool may_signal = false;
};

// Whether a handle opened for `access` may wait on an event, and whether it may signal it.
[[nodiscard]] bool rights_allow_wait(std::uint32_t access);
[[nodiscard]] bool rights_allow_signal(std::uint32_t access);

// Validates the whole text as ConvertStringSecurityDescriptorToSecurityDescriptorW does: an
// unknown part gives kErrorInvalidParameter, a malformed access list, entry or account
// kErrorInvalidAcl. Owner, group and audit lists are checked and otherwise ignored. No access
// list at all (or "NO_ACCESS_CONTROL") lets everyone do everything.
[[nodiscard]] std::expected<SharedAccess, WinError> parse_security_descriptor_text(std::u16string_view text);

}  // namespace platform::posix
