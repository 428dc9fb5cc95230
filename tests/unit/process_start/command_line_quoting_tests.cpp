// The Windows command-line quoting, checked against hand-written forms and against a splitter
// that follows the C runtime's rules.
#include "common/command_line_quoting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quoting_cases.h"

namespace {

// Splits a command line the way the C runtime does for argv: the program name up to the next
// double quote (when it starts with one) or blank, then arguments where 2n backslashes before a
// double quote give n and toggle quoting, 2n+1 give n and a literal quote, other backslashes
// are literal, and "" inside quotes gives a literal quote.
std::vector<std::u16string> split(std::u16string_view line) {
  std::vector<std::u16string> out;
  std::size_t at = 0;
  // Backslashes have no special meaning in the program name, so it is read by its own simpler
  // loop.
  std::u16string program;
  if (at < line.size() && line[at] == u'"') {
    ++at;
    while (at < line.size() && line[at] != u'"') program += line[at++];
    // Steps over the closing quote. A name that is never closed runs to the end of the line.
    if (at < line.size()) ++at;
  } else {
    while (at < line.size() && line[at] != u' ' && line[at] != u'\t') program += line[at++];
  }
  out.push_back(program);
  for (;;) {
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) ++at;
    // The only way out of the loop. Testing after the blanks are skipped keeps trailing blanks
    // from adding an empty argument.
    if (at >= line.size()) return out;
    std::u16string argument;
    // Quotes switch this flag but add no text, so "" standing alone still yields an argument, an
    // empty one.
    bool quoted = false;
    while (at < line.size()) {
      const char16_t unit = line[at];
      if (!quoted && (unit == u' ' || unit == u'\t')) break;
      if (unit == u'\\') {
        std::size_t count = 0;
        while (at < line.size() && line[at] == u'\\') {
          ++count;
          ++at;
        }
        // Three backslashes and a quote give one backslash and a literal quote. Two and a quote
        // give one backslash and leave the quote in place, for the next turn to switch quoting.
        if (at < line.size() && line[at] == u'"') {
          argument.append(count / 2, u'\\');
          if (count % 2 == 1) {
            argument += u'"';
            ++at;
          }
        } else {
          argument.append(count, u'\\');
        }
        continue;
      }
      if (unit == u'"') {
        // Both quotes are consumed and quoting stays on, so "a""b" reads as a"b.
        if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
          argument += u'"';
          at += 2;
          continue;
        }
        quoted = !quoted;
        ++at;
        continue;
      }
      argument += unit;
      ++at;
    }
    out.push_back(argument);
  }
}

struct QuotingCase {
  std::u16string argument;
  std::u16string quoted;
};

TEST(CommandLineQuoting, ArgumentsTakeTheirHandWrittenForm) {
  const QuotingCase cases[] = {
      {u"", u"\"\""},
      {u"plain", u"plain"},
      {u"--receive-push-messages", u"--receive-push-messages"},
      {u"two words", u"\"two words\""},
      {u"tab\there", u"\"tab\there\""},
      {u"line\nbreak", u"\"line\nbreak\""},
      {u"a\"b", u"\"a\\\"b\""},
      {u"\"", u"\"\\\"\""},
      {u"a\\b", u"a\\b"},
      {u"a\\\\b", u"a\\\\b"},
      {u"trailing\\", u"trailing\\"},
      {u"\\\\server\\share\\", u"\\\\server\\share\\"},
      {u"trail blank\\", u"\"trail blank\\\\\""},
      {u"two trailing \\\\", u"\"two trailing \\\\\\\\\""},
      {u"x\\\"y", u"\"x\\\\\\\"y\""},
      {u"C:\\Profiles\\my profile", u"\"C:\\Profiles\\my profile\""},
      {u"C:\\a \"b\"\\", u"\"C:\\a \\\"b\\\"\\\\\""},
  };
  for (const QuotingCase& entry : cases) {
    EXPECT_EQ(common::quote_command_line_argument(entry.argument), entry.quoted);
  }
}

TEST(CommandLineQuoting, ProgramNameIsQuotedWithoutEscapes) {
  EXPECT_EQ(common::quote_program_name(u"C:\\Program Files\\Corvane\\ostrevin.exe"),
            u"\"C:\\Program Files\\Corvane\\ostrevin.exe\"");
  // The last backslash stays single, unlike in an argument, because the program name ends at the
  // next quote whatever stands before it.
  EXPECT_EQ(common::quote_program_name(u"C:\\dir\\"), u"\"C:\\dir\\\"");
  EXPECT_EQ(common::quote_program_name(u"x.exe"), u"\"x.exe\"");
}

TEST(CommandLineQuoting, CommandLineJoinsWithSingleBlanks) {
  // Only the last argument holds a blank, so only it is quoted, with its final backslash doubled.
  // The program name is quoted even without one.
  EXPECT_EQ(
      common::build_command_line(u"C:\\b\\ostrevin.exe", {u"--receive-push-messages", u"--profile", u"C:\\p q\\"}),
      u"\"C:\\b\\ostrevin.exe\" --receive-push-messages --profile \"C:\\p q\\\\\"");
  EXPECT_EQ(common::build_command_line(u"C:\\b.exe", {}), u"\"C:\\b.exe\"");
}

TEST(CommandLineQuoting, EveryShortArgumentSurvivesTheSplitting) {
  const std::u16string program = u"C:\\Program Files\\Corvane\\ostrevin.exe";
  for (const std::u16string& argument : quoting_cases::all_short_strings(5)) {
    // The argument stands both before another one and at the end of the line. Quoting left open in
    // the first would swallow "next", and the last shows that nothing depends on text that
    // follows.
    const std::vector<std::u16string> arguments = {argument, u"next", argument};
    const std::vector<std::u16string> expected = {program, argument, u"next", argument};
    EXPECT_EQ(split(common::build_command_line(program, arguments)), expected);
  }
}

TEST(CommandLineQuoting, ProgramNamesSurviveTheSplitting) {
  const std::u16string names[] = {u"C:\\x.exe", u"C:\\with blank\\x.exe", u"C:\\tab\tdir\\x.exe", u"C:\\dir\\",
                                  u"\\\\server\\share\\x.exe"};
  for (const std::u16string& name : names) {
    EXPECT_EQ(split(common::build_command_line(name, {u"a b"})), (std::vector<std::u16string>{name, u"a b"}));
  }
}

}  // namespace
