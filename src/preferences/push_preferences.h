// Reading the push server URL and the user-agent ID from the profile's prefs.js.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace preferences {

// The push server used when prefs.js names none. The host is reserved for this product.
inline constexpr std::string_view kDefaultPushServerUrl = "wss://push.corvane.invalid/";

struct PushPreferences {
  std::string server_url;
  std::string user_agent_id;  // never empty
};

// Reads prefs.js in the profile directory. Prints its own line for a rejected entry; the caller
// learns only that the read failed.
[[nodiscard]] std::optional<PushPreferences> read_push_preferences(const std::filesystem::path& profile_directory);

}  // namespace preferences
