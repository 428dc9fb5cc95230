// The rewrite of prefs.js with its source of temporary names given, for tests that fill the
// directory's name space.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "preferences/temporary_file.h"

namespace preferences {

// rewrite_preferences, drawing the temporary file's names from `draw`.
[[nodiscard]] std::expected<void, std::string> rewrite_preferences_drawing(
    const std::filesystem::path& profile_directory, std::string_view new_id, const TemporaryNameDraw& draw,
    platform::LineSink& lines = platform::console_lines());

// The line with its value field (between the third and fourth double quote) replaced by
// `new_id`; nullopt when the line does not hold exactly four double quotes.
[[nodiscard]] std::optional<std::string> replace_value_field(std::string_view line, std::string_view new_id);

// True when `id` can be written between double quotes unescaped: no double quote, backslash or
// control character (C0, DEL, C1).
[[nodiscard]] bool is_writable_user_agent_id(std::string_view id);

}  // namespace preferences
