// Windows command-line quoting: one UTF-16 command line from a program path and its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// The argument in the form that the C runtime's and CommandLineToArgvW's splitting turn back into
// exactly this argument: unchanged when it is not empty and holds no blank, tab, line break,
// vertical tab or double quote; otherwise between double quotes, with every double quote escaped
// by a backslash and the backslashes before a double quote or before the closing quote doubled.
[[nodiscard]] std::u16string quote_command_line_argument(std::u16string_view argument);

// The program name as the first token of a command line. The splitting rules read that token
// differently from the arguments: up to the next double quote with no backslash escapes. So the
// name is put between double quotes as it stands. A name that holds a double quote has no such
// form; Windows file names cannot hold one.
[[nodiscard]] std::u16string quote_program_name(std::u16string_view program);

// The quoted program name and the quoted arguments, separated by single blanks.
[[nodiscard]] std::u16string build_command_line(std::u16string_view program,
                                                const std::vector<std::u16string>& arguments);

}  // namespace common
