// The command-line quoting against the system's own splitting, CommandLineToArgvW.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_line_quoting.h"
#include "platform/windows/windows_api.h"
#include "quoting_cases.h"

#include <shellapi.h>

namespace {

// Checks that a command line from common::build_command_line is split by Windows back into the
// same program and arguments. The helper converts UTF-16 to wide strings and back around
// CommandLineToArgvW, and gives an empty list when the split fails, which can never equal the four
// expected entries.
std::vector<std::u16string> system_split(const std::u16string& line) {
  const std::wstring wide(line.begin(), line.end());
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::u16string> out;
  if (argv == nullptr) return out;
  for (int index = 0; index < count; ++index) {
    const std::wstring item(argv[index]);
    out.emplace_back(item.begin(), item.end());
  }
  ::LocalFree(static_cast<void*>(argv));
  return out;
}

TEST(CommandLineQuotingOnWindows, EveryShortArgumentSurvivesCommandLineToArgvW) {
  const std::u16string program = u"C:\\Program Files\\Corvane\\ostrevin.exe";
  for (const std::u16string& argument : quoting_cases::all_short_strings(5)) {
    // The argument stands both before another one and last, so quoting that runs into its
    // neighbour shows as well as quoting that breaks at the end.
    const std::vector<std::u16string> arguments = {argument, u"next", argument};
    const std::vector<std::u16string> expected = {program, argument, u"next", argument};
    EXPECT_EQ(system_split(common::build_command_line(program, arguments)), expected);
  }
}

}  // namespace
