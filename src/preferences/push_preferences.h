// Reading the push server URL and the user-agent ID from the profile's prefs.js.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "textfile/line_reader.h"

namespace preferences {

// The push server used when prefs.js names none. The host is reserved for this product.
inline constexpr std::string_view kDefaultPushServerUrl = "wss://push.corvane.invalid/";

struct PushPreferences {
  std::string server_url;
  std::string user_agent_id;  // never empty
};

// Why prefs.js gave no preferences.
struct ReadFailure {
  enum class Kind : std::uint8_t {
    CannotOpen,       // `os`
    NotARegularFile,  // a device, a FIFO or a socket of that name reads as no file at all
    NoUserAgentId,    // no ID line was found; `stopped` when the reading ended before the file did
    RejectedEntry,    // an entry was rejected, and its own line printed
  };
  Kind kind;
  std::optional<platform::OsError> os = std::nullopt;
  std::optional<textfile::LineReadError> stopped = std::nullopt;
};

// Reads prefs.js in the profile directory. Prints its own line for a rejected entry.
[[nodiscard]] std::expected<PushPreferences, ReadFailure> read_push_preferences(
    const std::filesystem::path& profile_directory);

// The failure in words, for an explanation; nothing where its own line said it already.
[[nodiscard]] std::optional<std::string> describe(const ReadFailure& failure);

}  // namespace preferences
