// The command line of wendrel.
//
// The input is split at NUL bytes into the process arguments (the first is the invocation).
// Properties: the parser either hands back Args or exits with help (status 0, standard output)
// or a usage error (status 2, standard error, its fixed frame); every text it prints is valid
// UTF-8; a parsed profile is one of the arguments, or the value of one "--profile=" argument,
// unchanged; and the canonical command line of the parsed Args parses to the same Args.
// The same arguments, as UTF-16, also make the command line that starts the browser on Windows:
// splitting it by the C runtime's rules gives back exactly the program and the arguments.
#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/command_line_quoting.h"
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
  return std::ranges::any_of(
      arguments, [&](const NativeString& argument) { return argument == profile || argument == assign + profile; });
}

// A Windows command line split as the C runtime and CommandLineToArgvW split it: the program
// name up to its closing quote (or the first blank), then arguments separated by blanks and
// tabs, where 2n backslashes before a double quote stand for n and the quote opens or closes a
// quoted part, 2n+1 for n and a literal quote, and other backslashes for themselves.
std::vector<std::u16string> split_windows_command_line(std::u16string_view line) {
  std::vector<std::u16string> parts;
  std::size_t pos = 0;
  if (line.starts_with(u'"')) {
    const std::size_t close = line.find(u'"', 1);
    parts.emplace_back(line.substr(1, close - 1));
    pos = close == std::u16string_view::npos ? line.size() : close + 1;
  } else {
    pos = std::min(line.find_first_of(u" \t"), line.size());
    parts.emplace_back(line.substr(0, pos));
  }
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  for (;;) {
    while (pos < line.size() && blank(line[pos])) ++pos;
    if (pos == line.size()) break;
    std::u16string argument;
    bool quoted = false;
    while (pos < line.size() && (quoted || !blank(line[pos]))) {
      if (line[pos] == u'\\') {
        std::size_t count = 0;
        while (pos < line.size() && line[pos] == u'\\') ++count, ++pos;
        if (pos < line.size() && line[pos] == u'"') {
          argument.append(count / 2, u'\\');
          if (count % 2 == 1) {
            argument += u'"';
            ++pos;
          }
        } else {
          argument.append(count, u'\\');
        }
      } else if (line[pos] == u'"') {
        quoted = !quoted;
        ++pos;
      } else {
        argument += line[pos++];
      }
    }
    parts.push_back(std::move(argument));
  }
  return parts;
}

void check_windows_command_line(const std::vector<NativeString>& arguments, std::string_view input) {
  std::u16string program = common::utf8_to_utf16(arguments.front());
  // A Windows file name holds no double quote, so the program name has no form with one.
  std::erase(program, u'"');
  std::vector<std::u16string> rest;
  for (std::size_t i = 1; i < arguments.size(); ++i) rest.push_back(common::utf8_to_utf16(arguments[i]));
  std::vector<std::u16string> expected{program};
  expected.insert(expected.end(), rest.begin(), rest.end());
  fuzz::check(split_windows_command_line(common::build_command_line(program, rest)) == expected,
              "the browser's command line does not split back into its arguments", input);
}

void check_exit(const wendrel::ParserExit& exit, std::string_view input) {
  fuzz::check(common::is_valid_utf8(exit.text), "the parser prints text that is not UTF-8", input);
  if (exit.status == 0) {
    fuzz::check(!exit.to_standard_error, "the help screen goes to standard error");
    fuzz::check(exit.text.find("Options:") != std::string::npos, "the help screen lists no options");
    return;
  }
  fuzz::check(exit.status == 2, "the parser exits with a status other than 0 or 2", input);
  fuzz::check(exit.to_standard_error, "a usage error goes to standard output", input);
  fuzz::check(exit.text.starts_with("error: "), "a usage error does not start with \"error: \"", exit.text);
  fuzz::check(exit.text.ends_with("\n\nFor more information, try '--help'."), "a usage error lacks its hint",
              exit.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const wendrel::CommandDefinition definition = wendrel::build_command_definition();
  const std::vector<NativeString> arguments = split_arguments(input);
  check_windows_command_line(arguments, input);
  const auto parsed = wendrel::parse_arguments(definition, arguments);
  if (const auto* exit = std::get_if<wendrel::ParserExit>(&parsed)) {
    check_exit(*exit, input);
    return 0;
  }
  const wendrel::Args& args = std::get<wendrel::Args>(parsed);
  fuzz::check(args.stop || args.profile.has_value(), "Args with neither --stop nor --profile", input);
  if (args.profile) {
    fuzz::check(is_profile_of(args.profile->native(), arguments), "the profile is not an argument as given", input);
  }

  std::vector<NativeString> canonical{platform::native_from_utf8("wendrel")};
  if (args.profile) canonical.push_back(platform::native_from_utf8("--profile=") + args.profile->native());
  if (args.stop) canonical.push_back(platform::native_from_utf8("--stop"));
  const auto again = wendrel::parse_arguments(definition, canonical);
  const auto* args_again = std::get_if<wendrel::Args>(&again);
  fuzz::check(args_again != nullptr, "the canonical command line of parsed Args is refused", input);
  fuzz::check(args_again->profile == args.profile && args_again->stop == args.stop,
              "the canonical command line parses to other Args", input);
  return 0;
}
