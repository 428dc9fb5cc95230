// Test programs that are their own helper programs: started again with WENDREL_TEST_CHILD set to
// a mode's name, the program runs that mode in place of its tests, before any test starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace test_support {

inline constexpr std::string_view kChildModeVariable = "WENDREL_TEST_CHILD";

// A mode's body: takes the arguments after the program's name, gives the exit code.
using ChildMode = int (*)(const std::vector<std::string>& arguments);

// Registers a mode; meant for a static initializer of the file that defines it:
//   const bool registered = test_support::register_child_mode("name", &run);
bool register_child_mode(std::string_view name, ChildMode mode);

// `options` with the mode named in the child's environment (the test's own environment, unless
// the options give one).
[[nodiscard]] ChildOptions child_mode_options(std::string_view mode, ChildOptions options = {});

// For the test program's main: the exit code of the mode the environment names, or nullopt when
// it names none. An unknown mode exits with 2 and a line on standard error.
[[nodiscard]] std::optional<int> run_child_mode(int argc, char** argv);

}  // namespace test_support
