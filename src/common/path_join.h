// Joining a directory and a file name the way the program's messages and the platform expect.
#pragma once

#include <filesystem>

namespace common {

// `directory`, a separator, then `name`; no separator when the directory is empty or already ends
// in one. Unlike path::operator/, a bare drive such as "C:" gets its separator too.
[[nodiscard]] std::filesystem::path join_path(const std::filesystem::path& directory,
                                              const std::filesystem::path& name);

}  // namespace common
