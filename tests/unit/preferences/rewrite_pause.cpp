// Test helper: holds every rewrite of prefs.js of this process at one of its steps.
#include "rewrite_pause.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "preferences/preferences_rewrite_internal.h"

namespace test_support {
namespace {

using preferences::kRewriteStepNames;
using preferences::RewriteStep;

RewriteStep paused_step{};

void pause_here(RewriteStep step) {
  if (step != paused_step) return;
  platform::print_line("Rewrite paused at " + std::string(kRewriteStepNames[static_cast<std::size_t>(step)]));
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

bool pause_rewrites_at(std::string_view step_name) {
  const auto* found = std::ranges::find(kRewriteStepNames, step_name);
  if (found == kRewriteStepNames.end()) return false;
  paused_step = static_cast<RewriteStep>(found - kRewriteStepNames.begin());
  preferences::set_rewrite_step_hook(pause_here);
  return true;
}

}  // namespace test_support
