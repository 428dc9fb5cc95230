// The client side of the web-push exchange: hello, then messages until a notification or close.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/winhttp.h"
#include "pushconnection/push_connection_error.h"

namespace pushconnection {

// What the exchange does outside its connection: printing its progress lines and passing on a
// uaid that the server named.
class ExchangeEffects {
 public:
  virtual ~ExchangeEffects() = default;
  // One whole line on standard output.
  virtual void print_line(std::string_view line) = 0;
  // Called for every hello reply that carries a uaid, always with the uaid sent in the hello.
  virtual void update_user_agent_id(const std::filesystem::path& profile_directory, std::string_view sent_id,
                                    std::string_view received_id) = 0;
};

// The console and the profile's prefs.js.
[[nodiscard]] ExchangeEffects& system_effects();

// Connects to `server_url`, sends the hello with `user_agent_id` and reads messages until one is
// a notification (true) or the server closes (false). The connection is closed before the call
// returns, on every path.
[[nodiscard]] std::expected<bool, PushConnectionError> wait_for_notification(
    std::string_view server_url, std::string_view user_agent_id, const std::filesystem::path& profile_directory);

// The same on the given WinHTTP operations and effects.
[[nodiscard]] std::expected<bool, PushConnectionError> wait_for_notification(
    std::string_view server_url, std::string_view user_agent_id, const std::filesystem::path& profile_directory,
    platform::winhttp::Api& api, ExchangeEffects& effects);

}  // namespace pushconnection
