// Test helper: real files in the tests' temporary folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temporary_directory.h"

namespace test_support {

void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Names of the entries of `directory`, sorted.
[[nodiscard]] std::vector<std::string> entry_names(const std::filesystem::path& directory);
// A fixture file shipped with the tests (copied beside the test program by the build).
[[nodiscard]] std::string read_fixture(std::string_view name);

}  // namespace test_support
