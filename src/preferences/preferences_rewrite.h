// Writing a new user-agent ID into the profile's prefs.js through a temporary file and a rename.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "preferences/rewrite_error.h"

namespace preferences {

// When the IDs differ: prints "Need to update <sent> -> <received>" and rewrites prefs.js,
// printing "Error rewriting preferences file: <error>" if that fails. Every line goes to `lines`.
void update_user_agent_id(const std::filesystem::path& profile_directory, std::string_view sent_id,
                          std::string_view received_id, platform::LineSink& lines = platform::console_lines());

// Replaces prefs.js with a copy whose user-agent ID lines carry `new_id`; on failure prefs.js is
// unchanged and no temporary file is left. message() of the error is the text after the report's
// prefix.
// A user-agent ID line that cannot be changed is reported to `lines` and copied as it is.
[[nodiscard]] std::expected<void, RewriteError> rewrite_preferences(
    const std::filesystem::path& profile_directory, std::string_view new_id,
    platform::LineSink& lines = platform::console_lines());

// How long end_rewrites waits at most for its removal.
inline constexpr std::chrono::milliseconds kEndRewritesBound{1000};

// For the thread that is about to end the process while a rewrite may be under way on another:
// removes the temporary file of that rewrite if it has a name that would outlive the process, and
// keeps every later rewrite from giving one such a name or renaming it. A rewrite in flight then
// fails and leaves prefs.js as it was, unless its rename is done already. The removal runs on a
// thread of its own and end_rewrites returns once it is done, or after kEndRewritesBound when a
// file system call of the rewrite or of the removal does not return: true when it was done. The
// process may end then in either case.
[[nodiscard]] bool end_rewrites();

}  // namespace preferences
