// Test helper: the preferences tests' helper processes, which are the test program itself in its
// "prefs-driver" and "file-holder" modes, with their output captured through files.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace test_support {

// The folder of the running test program, where the build puts its fixtures.
[[nodiscard]] std::filesystem::path test_program_folder();

// Starts this program in helper `mode` with `arguments`, its output and error written to the
// two files; nullopt when it could not start.
[[nodiscard]] std::optional<ChildProcess> start_helper(std::string_view mode, const std::vector<std::string>& arguments,
                                                       const std::filesystem::path& output_file,
                                                       const std::filesystem::path& error_file);

// Runs this program in helper `mode` to its end; nullopt when it could not start or outlived
// `timeout` (it is then killed).
[[nodiscard]] std::optional<ChildResult> run_helper(std::string_view mode, const std::vector<std::string>& arguments,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Arguments for the helpers, which decode them: every byte other than letters, digits and
// "/\\:._-" is written as %XX, so that any text passes through any command line.
[[nodiscard]] std::string encode_argument(std::string_view text);
[[nodiscard]] std::string encode_path(const std::filesystem::path& path);

}  // namespace test_support
