// The command line of wendrel: a small parser that gives the help screen and the usage-error
// reports their fixed texts.
#include "main/command_line.h"

#include <algorithm>

namespace wendrel {
namespace {

constexpr std::string_view kHelpText = "Print help";
constexpr std::string_view kProfileId = "profile";
constexpr std::string_view kStopId = "stop";

// One option as given on the command line; a flag has no value.
struct Occurrence {
  // A view of the id in the command definition, so an occurrence must not outlive that definition.
  std::string_view id;
  std::optional<platform::NativeString> value;
};

// Refers to the caller's definition without copying it, so the state is valid only during the
// parse_arguments call that made it.
struct ParseState {
  const CommandDefinition& definition;
  std::string invoked_name;
  std::vector<Occurrence> occurrences;

  // The pointer leads into `occurrences` and a later push_back may invalidate it, so use it before
  // adding another.
  [[nodiscard]] const Occurrence* find(std::string_view id) const {
    const auto found = std::ranges::find(occurrences, id, &Occurrence::id);
    return found == occurrences.end() ? nullptr : &*found;
  }
};

std::string option_with_value(const OptionDefinition& option) {
  std::string text = "--" + std::string(option.long_name);
  if (option.value_name) text += " <" + std::string(*option.value_name) + ">";
  return text;
}

std::string usage_line(const ParseState& state) { return "Usage: " + state.invoked_name + " [OPTIONS]"; }

// The single source of usage errors, which gives them all the same layout, standard error as
// target and status 2.
ParserExit usage_error(const ParseState& state, const std::string& problem) {
  return ParserExit{"error: " + problem + "\n\n" + usage_line(state) + "\n\nFor more information, try '--help'.", true,
                    2};
}

ParserExit help_screen(const ParseState& state) {
  struct Row {
    std::string left;
    std::string_view help;
  };
  std::vector<Row> rows;
  for (const OptionDefinition& option : state.definition.options) {
    // Six spaces align the long name with "--help" in the "  -h, --help" row.
    rows.push_back({"      " + option_with_value(option), option.help});
  }
  rows.push_back({"  -h, --help", kHelpText});
  // The widest left part sets the column. "      --profile <PATH>" has 22 characters, so the 12 of
  // "  -h, --help" are followed by 12 spaces. Sizes are in bytes, so the columns line up only for
  // ASCII names.
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.left.size());
  std::string text = std::string(state.definition.about) + "\n\n" + usage_line(state) + "\n\nOptions:";
  for (const Row& row : rows) {
    text += "\n" + row.left + std::string(width - row.left.size() + 2, ' ') + std::string(row.help);
  }
  return ParserExit{text, false, 0};
}

// Shows the file name alone, without its directory. The fallback serves an empty argument list and
// an invocation with no file name, such as a path ending in a separator.
std::string invoked_name_of(const std::vector<platform::NativeString>& arguments, std::string_view fallback) {
  if (arguments.empty()) return std::string(fallback);
  const std::filesystem::path invoked(arguments.front());
  std::string name = platform::display_form(invoked.filename());
  return name.empty() ? std::string(fallback) : name;
}

platform::NativeString native(std::string_view text) { return platform::native_from_utf8(text); }

// The option that "--NAME" names, by its long name.
const OptionDefinition* find_by_long_name(const CommandDefinition& definition, const platform::NativeString& name) {
  // Compares whole names in the native encoding: an abbreviation such as "--prof" does not match,
  // and an argument that is not valid Unicode needs no conversion.
  const auto found = std::ranges::find_if(
      definition.options, [&](const OptionDefinition& option) { return native(option.long_name) == name; });
  return found == definition.options.end() ? nullptr : &*found;
}

}  // namespace

CommandDefinition build_command_definition() {
  // The last field of each option names the one that lifts its requirement: --profile is required
  // unless --stop is given, and --stop is optional.
  return CommandDefinition{
      "wendrel",
      "Helper executable shipped alongside Corvane for delivering Windows push notifications when corvane is closed.",
      {
          {kProfileId, "profile", "PATH", "Corvane profile directory this helper serves", kStopId},
          {kStopId, "stop", std::nullopt, "Ask this profile's helper to exit, rather than starting one", std::nullopt},
      }};
}

std::variant<Args, ParserExit> parse_arguments(const CommandDefinition& definition,
                                               const std::vector<platform::NativeString>& arguments) {
  ParseState state{definition, invoked_name_of(arguments, definition.name), {}};
  const platform::NativeString dashes = native("--");
  bool options_ended = false;

  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const platform::NativeString& argument = arguments[i];
    // No positional arguments are defined, so whatever follows "--" ends as an unexpected
    // argument; a trailing "--" is harmless.
    if (!options_ended && argument == dashes) {
      options_ended = true;
      continue;
    }
    // Help returns at once, before the check for missing options, but an error in an earlier
    // argument is reported first.
    if (!options_ended && (argument == native("-h") || argument == native("--help"))) {
      return help_screen(state);
    }
    // "--NAME" or "--NAME=VALUE" of a defined option.
    const bool long_form = !options_ended && argument.size() > dashes.size() && argument.starts_with(dashes);
    // The first equals sign divides name and value, so "--profile=a=b" gives "a=b". Without one,
    // `equals` is npos and the substr below takes the whole rest as the name.
    const std::size_t equals = long_form ? argument.find('=', dashes.size()) : platform::NativeString::npos;
    const OptionDefinition* option =
        long_form ? find_by_long_name(definition, argument.substr(dashes.size(), equals - dashes.size())) : nullptr;
    if (option == nullptr) {
      return usage_error(state, "unexpected argument '" + platform::display_form(argument) + "' found");
    }
    std::optional<platform::NativeString> attached;
    // "--profile=" attaches an empty value, which still counts as supplied.
    if (equals != platform::NativeString::npos) attached = argument.substr(equals + 1);
    if (!option->value_name && attached) {
      return usage_error(state, "unexpected value '" + platform::display_form(*attached) + "' for '" +
                                    option_with_value(*option) + "' found; no more were expected");
    }
    // Comes before the value is looked for, so a second --profile is reported as a repeat even
    // when its value is missing.
    if (state.find(option->id) != nullptr) {
      return usage_error(state, "the argument '" + option_with_value(*option) + "' cannot be used multiple times");
    }
    Occurrence occurrence{option->id, std::nullopt};
    if (option->value_name) {
      if (attached) {
        occurrence.value = std::move(attached);
      } else {
        // A following option is not taken as the value; "--profile=-x" passes such a path.
        const bool has_value =
            i + 1 < arguments.size() && !(arguments[i + 1].size() > 1 && arguments[i + 1].front() == '-');
        // A lone "-" is accepted as a value, while "--" is refused like any option.
        if (!has_value) {
          return usage_error(state,
                             "a value is required for '" + option_with_value(*option) + "' but none was supplied");
        }
        // Moves the index past the value, or the loop would parse it as an argument of its own.
        occurrence.value = arguments[++i];
      }
    }
    state.occurrences.push_back(std::move(occurrence));
  }

  // Missing options are gathered first, so that one report names them all.
  std::string missing;
  for (const OptionDefinition& option : definition.options) {
    if (!option.required_unless || state.find(option.id) != nullptr || state.find(*option.required_unless) != nullptr) {
      continue;
    }
    missing += "\n  " + option_with_value(option);
  }
  if (!missing.empty()) return usage_error(state, "the following required arguments were not provided:" + missing);

  Args args;
  // The value can be read unchecked: --profile has a value name, so the loop stores no occurrence
  // of it without one. With --stop alone, `profile` stays empty.
  if (const Occurrence* profile = state.find(kProfileId)) args.profile = std::filesystem::path(*profile->value);
  args.stop = state.find(kStopId) != nullptr;
  return args;
}

}  // namespace wendrel
