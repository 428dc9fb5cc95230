// A private directory for the fuzz targets that read and write real files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

// Made on first use, in memory (/dev/shm) where possible so that flushes cost nothing; removed
// when the process ends normally.
[[nodiscard]] const std::filesystem::path& scratch_directory();

// Replaces the file's content with `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

}  // namespace fuzz
