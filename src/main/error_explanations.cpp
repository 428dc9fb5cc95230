// The explanation lines that follow error lines when the environment asks for them.
#include "main/error_explanations.h"

#include "common/console_text.h"
#include "platform/process.h"

namespace wendrel {

bool explanations_requested(std::optional<std::string_view> value) { return value == "1"; }

bool explanations_requested() {
  const std::optional<std::string> value = platform::read_environment_variable(kExplainErrorsVariable);
  return explanations_requested(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::string explanation_line(std::string_view lead, std::string_view words) {
  return std::string(lead) + common::escape_control_characters(words);
}

}  // namespace wendrel
