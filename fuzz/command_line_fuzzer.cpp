// The command line of wendrel.
//
// The input is split at NUL bytes into the process arguments (the first is the invocation).
// Properties: the parser either hands back Args or exits with help (status 0, standard output)
// or a usage error (status 2, standard error, its fixed frame); every text it prints is valid
// UTF-8; a parsed profile is one of the arguments, or the value of one "--profile=" argument,
// unchanged; and the canonical command line of the parsed Args parses to the same Args.
#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/utf.h"
#include "fuzz_check.h"
#include "main/command_line.h"
#include "platform/native_text.h"

namespace {

using platform::NativeString;

std::vector<NativeString> split_arguments(std::string_view input) {
  std::vector<NativeString> arguments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\0', start);
    arguments.push_back(platform::native_from_utf8(input.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return arguments;
}

bool is_profile_of(const NativeString& profile, const std::vector<NativeString>& arguments) {
  const NativeString assign = platform::native_from_utf8("--profile=");
  return std::ranges::any_of(arguments, [&](const NativeString& argument) {
    return argument == profile || argument == assign + profile;
  });
}

void check_exit(const wendrel::ParserExit& exit, std::string_view input) {
  fuzz::check(common::is_valid_utf8(exit.text), "the parser prints text that is not UTF-8", fuzz::printable(input));
  if (exit.status == 0) {
    fuzz::check(!exit.to_standard_error, "the help screen goes to standard error");
    fuzz::check(exit.text.find("Options:") != std::string::npos, "the help screen lists no options");
    return;
  }
  fuzz::check(exit.status == 2, "the parser exits with a status other than 0 or 2", fuzz::printable(input));
  fuzz::check(exit.to_standard_error, "a usage error goes to standard output", fuzz::printable(input));
  fuzz::check(exit.text.starts_with("error: "), "a usage error does not start with \"error: \"", exit.text);
  fuzz::check(exit.text.ends_with("\n\nFor more information, try '--help'."), "a usage error lacks its hint", exit.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const wendrel::CommandDefinition definition = wendrel::build_command_definition();
  const std::vector<NativeString> arguments = split_arguments(input);
  const auto parsed = wendrel::parse_arguments(definition, arguments);
  if (const auto* exit = std::get_if<wendrel::ParserExit>(&parsed)) {
    check_exit(*exit, input);
    return 0;
  }
  const wendrel::Args& args = std::get<wendrel::Args>(parsed);
  fuzz::check(args.stop || args.profile.has_value(), "Args with neither --stop nor --profile", fuzz::printable(input));
  if (args.profile) {
    fuzz::check(is_profile_of(args.profile->native(), arguments), "the profile is not an argument as given",
                fuzz::printable(input));
  }

  std::vector<NativeString> canonical{platform::native_from_utf8("wendrel")};
  if (args.profile) canonical.push_back(platform::native_from_utf8("--profile=") + args.profile->native());
  if (args.stop) canonical.push_back(platform::native_from_utf8("--stop"));
  const auto again = wendrel::parse_arguments(definition, canonical);
  const auto* args_again = std::get_if<wendrel::Args>(&again);
  fuzz::check(args_again != nullptr, "the canonical command line of parsed Args is refused", fuzz::printable(input));
  fuzz::check(args_again->profile == args.profile && args_again->stop == args.stop,
              "the canonical command line parses to other Args", fuzz::printable(input));
  return 0;
}
