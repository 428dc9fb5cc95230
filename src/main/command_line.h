// The command line of wendrel: its definition, the parsed record and the parser's reports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/native_text.h"

namespace wendrel {

struct Args {
  std::optional<std::filesystem::path> profile;
  bool stop = false;
};

// What the parser leaves when it does not hand back Args: the text it prints, where, and the
// status the process ends with (0 for help, 2 for a usage error).
struct ParserExit {
  std::string text;
  bool to_standard_error;
  int status;
};

struct OptionDefinition {
  std::string_view id;
  std::string_view long_name;
  std::optional<std::string_view> value_name;  // absent for a flag
  std::string_view help;
  std::optional<std::string_view> required_unless;  // the id of the option that lifts the requirement
};

struct CommandDefinition {
  std::string_view name;
  std::string_view about;
  std::vector<OptionDefinition> options;
};

[[nodiscard]] CommandDefinition build_command_definition();

// Parses the process arguments; the first is the program's invocation.
[[nodiscard]] std::variant<Args, ParserExit> parse_arguments(const CommandDefinition& definition,
                                                             const std::vector<platform::NativeString>& arguments);

}  // namespace wendrel
