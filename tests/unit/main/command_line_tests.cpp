// The command line: which argument lists parse, and the texts and statuses of the others.
#include <gtest/gtest.h>

#include <initializer_list>
#include <variant>

#include "main/command_line.h"

namespace {

using wendrel::Args;
using wendrel::ParserExit;

// Feeds argument lists to the parser and checks which of its two results comes back: Args for a
// usable command line, or a ParserExit with text, status and output stream. This helper converts
// UTF-8 words to native strings and builds a fresh definition for each call, so no state passes
// between cases. The first word is the program name, as in argv. The last test skips the helper
// because its value is not valid Unicode.
std::variant<Args, ParserExit> parse(std::initializer_list<std::string_view> words) {
  std::vector<platform::NativeString> arguments;
  for (std::string_view word : words) arguments.push_back(platform::native_from_utf8(word));
  return wendrel::parse_arguments(wendrel::build_command_definition(), arguments);
}

TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::initializer_list<std::string_view> words;
    std::optional<std::string> profile;
    bool stop;
  };
  // Either --stop or --profile is enough, and their order is free. A value that starts with a dash
  // is taken when joined by "=", and a lone "-" also when it stands apart. These initializer lists
  // live as long as this array; moved into a std::vector<Case> they could dangle.
  const Case cases[] = {
      {{"wendrel", "--stop"}, std::nullopt, true},
      {{"wendrel", "--stop", "--profile", "dir"}, "dir", true},
      {{"wendrel", "--profile", "dir", "--stop"}, "dir", true},
      {{"wendrel", "--profile", "C:\\Users\\A B\\Profile"}, "C:\\Users\\A B\\Profile", false},
      {{"wendrel", "--profile=rel/dir"}, "rel/dir", false},
      {{"wendrel", "--profile=-starts-with-dash"}, "-starts-with-dash", false},
      {{"wendrel", "--profile", "-"}, "-", false},
  };
  for (const Case& c : cases) {
    auto result = parse(c.words);
    // The streamed std::get runs only when the assertion fails, so it does not throw for a result
    // that holds Args.
    ASSERT_TRUE(std::holds_alternative<Args>(result)) << std::get<ParserExit>(result).text;
    const Args& args = std::get<Args>(result);
    EXPECT_EQ(args.stop, c.stop);
    ASSERT_EQ(args.profile.has_value(), c.profile.has_value());
    if (c.profile) {
      EXPECT_EQ(platform::display_form(*args.profile), *c.profile);
    }
  }
}

TEST(CommandLine, UsageErrorsEndWithStatusTwoOnStandardError) {
  struct Case {
    std::initializer_list<std::string_view> words;
    std::string problem;
  };
  // A following option is not swallowed as a value: "--profile --stop" reports a missing value.
  // Long names must be complete, so "--prof" is unknown, and repeating an option is an error even
  // when it carries no value.
  const Case cases[] = {
      {{"wendrel"}, "the following required arguments were not provided:\n  --profile <PATH>"},
      {{"wendrel", "--version"}, "unexpected argument '--version'"},
      {{"wendrel", "-V"}, "unexpected argument '-V'"},
      {{"wendrel", "--profile", "a", "extra"}, "unexpected argument 'extra'"},
      {{"wendrel", "--profile"}, "a value is required for '--profile <PATH>'"},
      {{"wendrel", "--profile", "--stop"}, "a value is required for '--profile <PATH>'"},
      {{"wendrel", "--profile", "a", "--profile", "b"}, "'--profile <PATH>' cannot be used multiple times"},
      {{"wendrel", "--stop", "--stop"}, "'--stop' cannot be used multiple times"},
      {{"wendrel", "--stop=yes"}, "unexpected value 'yes' for '--stop'"},
      {{"wendrel", "--prof", "x"}, "unexpected argument '--prof'"},
  };
  for (const Case& c : cases) {
    auto result = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<ParserExit>(result)) << c.problem;
    const ParserExit& exit = std::get<ParserExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_standard_error);
    // Searched for rather than compared whole, since the usage line and the closing hint follow
    // the problem in the same text.
    EXPECT_NE(exit.text.find(c.problem), std::string::npos) << exit.text;
    EXPECT_NE(exit.text.find("\nUsage: wendrel [OPTIONS]\n"), std::string::npos) << exit.text;
    // Nothing comes after the hint, not even a newline.
    EXPECT_TRUE(exit.text.ends_with("try '--help'.")) << exit.text;
  }
}

TEST(CommandLine, HelpGoesToStandardOutputWithStatusZero) {
  for (std::string_view flag : {"-h", "--help"}) {
    // The help flag wins over an otherwise valid command line, and the usage line shows "wendrel"
    // without the directory of the path.
    auto result = parse({"/opt/corvane/wendrel", "--profile", "x", flag});
    ASSERT_TRUE(std::holds_alternative<ParserExit>(result));
    const ParserExit& exit = std::get<ParserExit>(result);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.to_standard_error);
    EXPECT_TRUE(
        exit.text.starts_with("Helper executable shipped alongside Corvane for delivering Windows push "
                              "notifications when corvane is closed.\n"));
    EXPECT_NE(exit.text.find("Usage: wendrel [OPTIONS]"), std::string::npos);
    EXPECT_NE(exit.text.find("Options:\n"), std::string::npos);
    EXPECT_NE(exit.text.find("--profile <PATH>  Corvane profile directory this helper serves"), std::string::npos);
    EXPECT_NE(exit.text.find("--stop            Ask this profile's helper to exit, rather than starting one"),
              std::string::npos);
    EXPECT_NE(exit.text.find("  -h, --help            Print help"), std::string::npos);
  }
}

TEST(CommandLine, UsageLineNamesTheProgramAsInvoked) {
  // Missing arguments make this a usage error, which is enough to see the usage line. The name
  // comes from the first argument, so a renamed binary shows its own name.
  auto result = parse({"/usr/local/bin/wendrel-renamed"});
  ASSERT_TRUE(std::holds_alternative<ParserExit>(result));
  EXPECT_NE(std::get<ParserExit>(result).text.find("Usage: wendrel-renamed [OPTIONS]"), std::string::npos);
}

TEST(CommandLine, NonUnicodeProfilePassesUnchanged) {
#if defined(_WIN32)
  // 0xD800 is a high surrogate with no low one after it, which is not valid UTF-16.
  platform::NativeString value = L"pro";
  value += static_cast<wchar_t>(0xD800);
  value += L"file";
#else
  // The literal is split because a hex escape takes every hex digit that follows: joined, "\xFEf"
  // would be read as one oversized escape.
  platform::NativeString value =
      "pro\xFF\xFE"
      "file";
#endif
  const std::vector<platform::NativeString> arguments = {platform::native_from_utf8("wendrel"),
                                                         platform::native_from_utf8("--profile"), value};
  auto result = wendrel::parse_arguments(wendrel::build_command_definition(), arguments);
  ASSERT_TRUE(std::holds_alternative<Args>(result));
  // Compares the native strings, as display text could not show that the invalid units came
  // through intact.
  EXPECT_EQ(std::get<Args>(result).profile->native(), value);
}

}  // namespace
