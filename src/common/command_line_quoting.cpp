// Windows command-line quoting: one UTF-16 command line from a program path and its arguments.
#include "common/command_line_quoting.h"

namespace common {

std::u16string quote_command_line_argument(std::u16string_view argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
    return std::u16string(argument);
  }
  std::u16string quoted;
  quoted.reserve(argument.size() + 2);
  quoted += u'"';
  std::size_t backslashes = 0;
  for (const char16_t unit : argument) {
    if (unit == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a double quote: there each one is doubled and the
    // quote itself gets one more.
    const std::size_t count = unit == u'"' ? backslashes * 2 + 1 : backslashes;
    quoted.append(count, u'\\');
    quoted += unit;
    backslashes = 0;
  }
  // The closing quote follows: trailing backslashes are doubled so that it stays a closing quote.
  quoted.append(backslashes * 2, u'\\');
  quoted += u'"';
  return quoted;
}

std::u16string quote_program_name(std::u16string_view program) {
  std::u16string quoted;
  quoted.reserve(program.size() + 2);
  quoted += u'"';
  quoted += program;
  quoted += u'"';
  return quoted;
}

std::u16string build_command_line(std::u16string_view program, const std::vector<std::u16string>& arguments) {
  std::u16string line = quote_program_name(program);
  for (const std::u16string& argument : arguments) {
    line += u' ';
    line += quote_command_line_argument(argument);
  }
  return line;
}

}  // namespace common
