// The main thread of wendrel, from the parsed command line to the exit status.
#pragma once

#include <vector>

#include "platform/native_text.h"

namespace wendrel {

// Runs the program with the process arguments (the first is its invocation) and returns the
// exit status: 0, 1 or 2.
[[nodiscard]] int run_main(const std::vector<platform::NativeString>& arguments);

}  // namespace wendrel
