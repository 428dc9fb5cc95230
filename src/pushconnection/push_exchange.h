// The client side of the web-push exchange: hello, then messages until a notification or close.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "platform/console.h"
#include "platform/winhttp.h"
#include "pushconnection/push_connection_error.h"

namespace pushconnection {

// Called for every hello reply that carries a user-agent ID, with that ID; the caller knows
// what to compare it with and what to do about a new one. Whatever it prints goes to the
// exchange's line sink too, so that one sink sees every line of the exchange.
using UserAgentIdReceived = std::function<void(std::string_view received_id, platform::LineSink& lines)>;

// Connects to `server_url`, sends the hello with `user_agent_id` and reads messages until one is
// a notification (true) or the server closes (false). Progress lines go to `lines`. The
// connection is closed before the call returns, on every path.
[[nodiscard]] std::expected<bool, PushConnectionError> wait_for_notification(
    std::string_view server_url, std::string_view user_agent_id, const UserAgentIdReceived& on_user_agent_id,
    platform::LineSink& lines = platform::console_lines(),
    platform::winhttp::Api& api = platform::winhttp::system_api());

}  // namespace pushconnection
