// The explanation lines that follow error lines when the environment asks for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

inline constexpr std::string_view kExplainErrorsVariable = "QZ_NOTIFICATION_HELPER_EXPLAIN_ERRORS";

// Whether the environment asks for explanations: the variable's value is exactly "1".
[[nodiscard]] bool explanations_requested(std::optional<std::string_view> value);
// The same, reading the variable.
[[nodiscard]] bool explanations_requested();

// How an explanation line begins: on the worker, and on the main flow after its "wendrel: ".
inline constexpr std::string_view kWorkerCauseLead = "Cause: ";
inline constexpr std::string_view kMainCauseLead = "wendrel: cause: ";

// The line that follows an error line: `lead` and the words, with control characters escaped
// so that it stays one line.
[[nodiscard]] std::string explanation_line(std::string_view lead, std::string_view words);

}  // namespace wendrel
