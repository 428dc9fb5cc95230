// Test helper: holds every rewrite of prefs.js of this process at one of its steps, so that a
// test can end the process, or stop the helper, exactly there.
#pragma once

#include <string_view>

namespace test_support {

// From then on a rewrite that reaches the step named `step_name` (one of kRewriteStepNames)
// prints "Rewrite paused at <name>" and waits there for good. False for an unknown name.
[[nodiscard]] bool pause_rewrites_at(std::string_view step_name);

}  // namespace test_support
