// The worker thread's endless cycle: running check, preferences, push exchange, launch, pause.
#pragma once

#include <filesystem>

namespace wendrel {

[[noreturn]] void run_check_loop(std::filesystem::path profile_directory, std::filesystem::path browser_executable);

}  // namespace wendrel
