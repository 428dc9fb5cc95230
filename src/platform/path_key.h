// The pieces of a path's identity key: the canonical final path and the full lower-case mapping.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace platform {

// The canonical final path of an existing file or directory as UTF-8 (unpaired surrogates or
// invalid bytes as U+FFFD): Windows' normalized DOS form with its \\?\ prefix, realpath on POSIX.
[[nodiscard]] std::expected<std::string, OsError> canonical_path_utf8(const std::filesystem::path& path);

// The full Unicode lower-case mapping (U+0130 becomes "i" and U+0307, final sigma is ς).
[[nodiscard]] std::string to_lower_full(std::string_view utf8);

}  // namespace platform
