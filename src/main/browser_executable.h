// The browser's executable file, as the helper looks for it in an installation directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/process.h"

namespace wendrel {

// The browser's program name; the platform adds its suffix for executable files.
inline constexpr std::string_view kBrowserProgramName = "ostrevin";

// The file name of the browser's executable on this platform.
[[nodiscard]] inline std::filesystem::path browser_executable_name() {
  return platform::program_file_name(kBrowserProgramName);
}

}  // namespace wendrel
