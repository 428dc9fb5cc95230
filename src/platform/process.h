// The running process and the processes it starts.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_text.h"
#include "platform/os_error.h"

namespace platform {

// The full path of the running program's executable file.
[[nodiscard]] std::expected<std::filesystem::path, OsError> current_executable_path();

[[nodiscard]] std::expected<std::filesystem::path, OsError> current_directory();

// The variable's value when it is set and valid Unicode, as UTF-8.
[[nodiscard]] std::optional<std::string> read_environment_variable(std::string_view name);

// Starts `executable` with `arguments` (not counting the program's own name), inheriting the
// environment, the current directory and the standard streams and nothing else. Does not wait.
[[nodiscard]] std::expected<void, OsError> start_process(const std::filesystem::path& executable,
                                                         const std::vector<NativeString>& arguments);

// Collects the end of each program that start_process started and that has ended since, so that
// none stays a zombie (POSIX); never waits. Nothing to collect on Windows, where the start
// closes its handles to the program at once.
void reap_started_processes();

// The file name of the program called `name` on this platform: the name itself, or the name with
// ".exe" on Windows.
[[nodiscard]] std::filesystem::path program_file_name(std::string_view name);

}  // namespace platform
