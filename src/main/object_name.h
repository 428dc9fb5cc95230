// Names of the named kernel objects that mark and stop a helper.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/main_errors.h"

namespace wendrel {

// The UTF-8 identity of a path: its canonical final path when it exists, else its text with the
// full lower-case mapping.
[[nodiscard]] std::string path_key(const std::filesystem::path& path);

// prefix "-" suffix "-" 16 lower-case hex digits of the FNV-1a hash over the helper directory's
// key and, when a profile takes part, a NUL byte and the profile's key.
[[nodiscard]] std::string format_object_name(std::string_view suffix, const std::filesystem::path& helper_directory,
                                             const std::optional<std::filesystem::path>& profile_directory);

// The helper directory, the folder of the running program's executable: it takes part in every
// object name.
[[nodiscard]] std::expected<std::filesystem::path, NoParentDirectory> helper_directory_of(
    const std::filesystem::path& own_executable);

}  // namespace wendrel
