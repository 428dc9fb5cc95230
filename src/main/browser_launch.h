// Starting the browser on the profile after a notification.
#pragma once

#include <filesystem>

namespace wendrel {

// Prints "Launching corvane" and starts the browser with --receive-push-messages --profile
// <profile_directory>, the directory passed as it stands; does not wait for it. A failed start is
// printed on standard error; nothing is returned either way.
void launch_browser(const std::filesystem::path& browser_executable, const std::filesystem::path& profile_directory);

}  // namespace wendrel
