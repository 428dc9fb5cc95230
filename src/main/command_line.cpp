// The command line of wendrel: a small parser that gives the help screen and the usage-error
// reports their fixed texts.
#include "main/command_line.h"

#include <algorithm>

namespace wendrel {
namespace {

constexpr std::string_view kHelpText = "Print help";

struct ParseState {
  const CommandDefinition& definition;
  std::string invoked_name;
  std::optional<platform::NativeString> profile;
  bool stop = false;
};

std::string option_with_value(const OptionDefinition& option) {
  std::string text = "--" + std::string(option.long_name);
  if (option.value_name) text += " <" + std::string(*option.value_name) + ">";
  return text;
}

std::string usage_line(const ParseState& state) { return "Usage: " + state.invoked_name + " [OPTIONS]"; }

ParserExit usage_error(const ParseState& state, const std::string& problem) {
  return ParserExit{"error: " + problem + "\n\n" + usage_line(state) + "\n\nFor more information, try '--help'.",
                    true, 2};
}

ParserExit help_screen(const ParseState& state) {
  struct Row {
    std::string left;
    std::string_view help;
  };
  std::vector<Row> rows;
  for (const OptionDefinition& option : state.definition.options) {
    rows.push_back({"      " + option_with_value(option), option.help});
  }
  rows.push_back({"  -h, --help", kHelpText});
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.left.size());
  std::string text = std::string(state.definition.about) + "\n\n" + usage_line(state) + "\n\nOptions:";
  for (const Row& row : rows) {
    text += "\n" + row.left + std::string(width - row.left.size() + 2, ' ') + std::string(row.help);
  }
  return ParserExit{text, false, 0};
}

std::string invoked_name_of(const std::vector<platform::NativeString>& arguments, std::string_view fallback) {
  if (arguments.empty()) return std::string(fallback);
  const std::filesystem::path invoked(arguments.front());
  std::string name = platform::display_form(invoked.filename());
  return name.empty() ? std::string(fallback) : name;
}

platform::NativeString native(std::string_view text) { return platform::native_from_utf8(text); }

bool starts_with(const platform::NativeString& text, const platform::NativeString& prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

}  // namespace

CommandDefinition build_command_definition() {
  return CommandDefinition{
      "wendrel",
      "Helper executable shipped alongside Corvane for delivering Windows push notifications when corvane is closed.",
      {
          {"profile", "profile", "PATH", "Corvane profile directory this helper serves"},
          {"stop", "stop", std::nullopt, "Ask this profile's helper to exit, rather than starting one"},
      }};
}

std::variant<Args, ParserExit> parse_arguments(const CommandDefinition& definition,
                                               const std::vector<platform::NativeString>& arguments) {
  ParseState state{definition, invoked_name_of(arguments, definition.name), std::nullopt, false};
  const OptionDefinition& profile_option = definition.options.at(0);
  const OptionDefinition& stop_option = definition.options.at(1);
  const platform::NativeString profile_flag = native("--profile");
  const platform::NativeString profile_assign = native("--profile=");
  const platform::NativeString stop_flag = native("--stop");
  const platform::NativeString stop_assign = native("--stop=");
  bool options_ended = false;

  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const platform::NativeString& argument = arguments[i];
    if (!options_ended && argument == native("--")) {
      options_ended = true;
      continue;
    }
    if (!options_ended && (argument == native("-h") || argument == native("--help"))) {
      return help_screen(state);
    }
    if (!options_ended && (argument == profile_flag || starts_with(argument, profile_assign))) {
      if (state.profile) {
        return usage_error(state, "the argument '" + option_with_value(profile_option) +
                                      "' cannot be used multiple times");
      }
      if (argument == profile_flag) {
        // A following option is not taken as the value; "--profile=-x" passes such a path.
        const bool has_value = i + 1 < arguments.size() &&
                               !(arguments[i + 1].size() > 1 && arguments[i + 1].front() == '-');
        if (!has_value) {
          return usage_error(state, "a value is required for '" + option_with_value(profile_option) +
                                        "' but none was supplied");
        }
        state.profile = arguments[++i];
      } else {
        state.profile = argument.substr(profile_assign.size());
      }
      continue;
    }
    if (!options_ended && argument == stop_flag) {
      if (state.stop) {
        return usage_error(state, "the argument '" + option_with_value(stop_option) +
                                      "' cannot be used multiple times");
      }
      state.stop = true;
      continue;
    }
    if (!options_ended && starts_with(argument, stop_assign)) {
      return usage_error(state, "unexpected value '" + platform::display_form(argument.substr(stop_assign.size())) +
                                    "' for '" + option_with_value(stop_option) + "' found; no more were expected");
    }
    return usage_error(state, "unexpected argument '" + platform::display_form(argument) + "' found");
  }

  if (!state.stop && !state.profile) {
    return usage_error(state, "the following required arguments were not provided:\n  " +
                                  option_with_value(profile_option));
  }
  Args args;
  if (state.profile) args.profile = std::filesystem::path(*state.profile);
  args.stop = state.stop;
  return args;
}

}  // namespace wendrel
