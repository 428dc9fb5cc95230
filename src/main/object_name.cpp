// Names of the named kernel objects that mark and stop a helper.
#include "main/object_name.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "common/fnv1a.h"
#include "platform/native_text.h"
#include "platform/path_key.h"

namespace wendrel {

// Derives object names from directories alone, so that separate processes arrive at the same name
// without exchanging anything. path_key reduces a path to one key, and format_object_name hashes
// the keys into the name.
std::string path_key(const std::filesystem::path& path) {
  if (auto canonical = platform::canonical_path_utf8(path)) return *std::move(canonical);
  return platform::to_lower_full(platform::display_form(path));
}

std::string format_object_name(std::string_view suffix, const std::filesystem::path& helper_directory,
                               const std::optional<std::filesystem::path>& profile_directory) {
  std::uint64_t hash = common::fnv1a(path_key(helper_directory));
  std::string_view prefix = "Global\\HalvornNotificationHelper";
  if (profile_directory) {
    // The NUL keeps the keys apart: without it "ab" with "c" would hash like "a" with "bc". The
    // length 1 is needed, as a bare "\0" would convert to an empty view.
    hash = common::fnv1a(std::string_view("\0", 1), hash);
    hash = common::fnv1a(path_key(*profile_directory), hash);
    prefix = "Local\\HalvornNotificationHelper";
  }
  // Sixteen digits and the terminating NUL.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
  return std::string(prefix) + "-" + std::string(suffix) + "-" + hex;
}

std::expected<std::filesystem::path, NoParentDirectory> helper_directory_of(
    const std::filesystem::path& own_executable) {
  if (!own_executable.has_parent_path()) return std::unexpected(NoParentDirectory{});
  return own_executable.parent_path();
}

}  // namespace wendrel
