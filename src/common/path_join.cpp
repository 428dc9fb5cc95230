// Joining a directory and a file name the way the program's messages and the platform expect.
#include "common/path_join.h"

namespace common {

std::filesystem::path join_path(const std::filesystem::path& directory, const std::filesystem::path& name) {
  std::filesystem::path::string_type joined = directory.native();
  const auto is_separator = [](std::filesystem::path::value_type c) {
    // On POSIX the preferred separator is '/' as well.
    return c == '/' || c == std::filesystem::path::preferred_separator;  // NOLINT(misc-redundant-expression)
  };
  if (!joined.empty() && !is_separator(joined.back())) joined += std::filesystem::path::preferred_separator;
  joined += name.native();
  return std::filesystem::path(std::move(joined));
}

}  // namespace common
