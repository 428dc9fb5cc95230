// The worker thread's endless cycle: running check, preferences, push exchange, launch, pause.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/console.h"
#include "platform/winhttp.h"
#include "preferences/push_preferences.h"
#include "pushconnection/push_connection_error.h"

namespace wendrel {

[[noreturn]] void run_check_loop(const std::filesystem::path& profile_directory,
                                 const std::filesystem::path& browser_executable);

// The push exchange of one cycle for the profile: a user-agent ID that the server names is
// compared with the one sent and, when new, written into the profile's prefs.js. Every line of
// the exchange and of the rewrite goes to `lines`.
[[nodiscard]] std::expected<bool, pushconnection::PushConnectionError> exchange_for_profile(
    const preferences::PushPreferences& preferences, const std::filesystem::path& profile_directory,
    platform::LineSink& lines = platform::console_lines(),
    platform::winhttp::Api& api = platform::winhttp::system_api());

}  // namespace wendrel
