// Whether the browser holds the profile, judged by its lock file.
#pragma once

#include <filesystem>

namespace wendrel {

// True when parent.lock exists and cannot be opened with full sharing. Prints its lines.
[[nodiscard]] bool is_browser_running(const std::filesystem::path& profile_directory);

}  // namespace wendrel
