// Names of the named kernel objects that mark and stop a helper.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// 64-bit FNV-1a over `bytes`, continuing from `hash`.
[[nodiscard]] constexpr std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = kFnvOffsetBasis) {
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= kFnvPrime;
  }
  return hash;
}

// The UTF-8 identity of a path: its canonical final path when it exists, else its text with the
// full lower-case mapping.
[[nodiscard]] std::string path_key(const std::filesystem::path& path);

// prefix "-" suffix "-" 16 lower-case hex digits, for a helper directory and optional profile.
[[nodiscard]] std::string format_object_name(std::string_view suffix, const std::filesystem::path& helper_directory,
                                             const std::optional<std::filesystem::path>& profile_directory);

// The name for this running program's helper directory; or a message.
[[nodiscard]] std::expected<std::string, std::string> instance_object_name(
    std::string_view suffix, const std::optional<std::filesystem::path>& profile_directory);

}  // namespace wendrel
