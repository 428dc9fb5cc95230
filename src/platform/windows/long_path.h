// The form in which a path reaches the wide file calls, so that no call stops at MAX_PATH.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/os_error.h"

namespace platform {

// GetFullPathNameW's full path of `path`: resolved against the working directory (or the
// current directory of its own drive), "." and ".." resolved, trailing blanks and dots dealt with.
[[nodiscard]] std::expected<std::wstring, OsError> full_path_name(const std::filesystem::path& path);

// `path` as a wide file call receives it: its full path in the extended-length form, which the
// call takes at any length. Where the path cannot be made full, or the full path cannot take the
// form, the call gets `path` itself and fails or succeeds as it always did. Messages keep
// showing `path` as it was given.
[[nodiscard]] std::wstring file_call_path(const std::filesystem::path& path);

}  // namespace platform
