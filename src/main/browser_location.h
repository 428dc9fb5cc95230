// Checking the profile directory and finding the browser's executable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "main/main_errors.h"

namespace wendrel {

// Success, or why the directory cannot be served.
[[nodiscard]] std::expected<void, ProfileRejected> validate_profile(const std::filesystem::path& profile_directory);

// The browser's installation directory named by the first "LastPlatformDir=" line of the
// profile's compatibility.ini, if the file can be read up to such a line.
[[nodiscard]] std::optional<std::filesystem::path> read_last_platform_dir(
    const std::filesystem::path& profile_directory);

// The browser executable path, having printed "Found Corvane at: ..."; or nullopt, having printed
// the reason on standard error.
[[nodiscard]] std::optional<std::filesystem::path> locate_browser_executable(
    const std::filesystem::path& profile_directory, const std::filesystem::path& own_executable);

}  // namespace wendrel
