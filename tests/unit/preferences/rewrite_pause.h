// Test helper: holds every rewrite of prefs.js of this process at one of its steps, so that a
// test can end the process, or stop the helper, exactly there.
#pragma once

#include <filesystem>
#include <string_view>

namespace test_support {

// From then on a rewrite that reaches the step named `step_name` (one of kRewriteStepNames)
// prints "Rewrite paused at <name>" and waits there for good; or, with `resume_when`, until a
// file of that path exists, and then prints "Rewrite resumed at <name>" and goes on. False for
// an unknown name.
[[nodiscard]] bool pause_rewrites_at(std::string_view step_name, std::filesystem::path resume_when = {});

// From then on a rewrite that reaches the step named `step_name` waits there until
// release_held_rewrite(), for a test that acts in that moment on another thread. False for an
// unknown name.
[[nodiscard]] bool hold_rewrites_at(std::string_view step_name);
// Returns once a rewrite waits at the step.
void wait_for_held_rewrite();
void release_held_rewrite();

}  // namespace test_support
