// The rewrite of prefs.js as tests reach it: with its source of temporary names given, for tests
// that fill the directory's name space, and with a hook at each of its steps, for tests that end
// the process at exactly that step.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "preferences/rewrite_error.h"
#include "preferences/temporary_file.h"

namespace preferences {

// The steps of one rewrite, in order, each reported once it is done.
enum class RewriteStep : std::size_t {
  kTemporaryMade,    // the temporary file exists (without a lasting name where that can be)
  kLinesCopied,      // every line is in the temporary file, with the old file's owner and mode
  kFlushed,          // the copy is on stable storage
  kNamed,            // the copy has a name that outlives the process
  kRenamed,          // the copy is prefs.js
  kDirectorySynced,  // the rename is on stable storage
};

inline constexpr std::array<std::string_view, 6> kRewriteStepNames = {
    "temporary-made", "lines-copied", "flushed", "named", "renamed", "directory-synced"};

// Called at each step of every rewrite of the process, on the rewriting thread. None is set in
// the program: the cost there is one load and test per step.
using RewriteStepHook = void (*)(RewriteStep step);
// Set before any rewrite starts; nullptr takes the hook away.
void set_rewrite_step_hook(RewriteStepHook hook);

// rewrite_preferences, drawing the temporary file's names from `draw`.
[[nodiscard]] std::expected<void, RewriteError> rewrite_preferences_drawing(
    const std::filesystem::path& profile_directory, std::string_view new_id, const TemporaryNameDraw& draw,
    platform::LineSink& lines = platform::console_lines());

// The line with its value field (between the third and fourth double quote) replaced by
// `new_id`; nullopt when the line does not hold exactly four double quotes.
[[nodiscard]] std::optional<std::string> replace_value_field(std::string_view line, std::string_view new_id);

// True when `id` can be written between double quotes unescaped: no double quote, backslash or
// control character (C0, DEL, C1).
[[nodiscard]] bool is_writable_user_agent_id(std::string_view id);

}  // namespace preferences
