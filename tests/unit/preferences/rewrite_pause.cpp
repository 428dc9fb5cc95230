// Test helper: holds every rewrite of prefs.js of this process at one of its steps.
#include "rewrite_pause.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"
#include "preferences/preferences_rewrite_internal.h"

namespace test_support {
namespace {

using preferences::kRewriteStepNames;
using preferences::RewriteStep;

RewriteStep paused_step{};

std::mutex hold_mutex;
std::condition_variable hold_changed;
bool held = false;
bool released = false;

void pause_here(RewriteStep step) {
  if (step != paused_step) return;
  platform::print_line("Rewrite paused at " + std::string(kRewriteStepNames[static_cast<std::size_t>(step)]));
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void hold_here(RewriteStep step) {
  if (step != paused_step) return;
  std::unique_lock lock(hold_mutex);
  held = true;
  hold_changed.notify_all();
  hold_changed.wait(lock, [] { return released; });
}

bool install_at(std::string_view step_name, preferences::RewriteStepHook hook) {
  const auto* found = std::ranges::find(kRewriteStepNames, step_name);
  if (found == kRewriteStepNames.end()) return false;
  paused_step = static_cast<RewriteStep>(found - kRewriteStepNames.begin());
  preferences::set_rewrite_step_hook(hook);
  return true;
}

}  // namespace

bool pause_rewrites_at(std::string_view step_name) { return install_at(step_name, pause_here); }

bool hold_rewrites_at(std::string_view step_name) { return install_at(step_name, hold_here); }

void wait_for_held_rewrite() {
  std::unique_lock lock(hold_mutex);
  hold_changed.wait(lock, [] { return held; });
}

void release_held_rewrite() {
  const std::lock_guard lock(hold_mutex);
  released = true;
  hold_changed.notify_all();
}

}  // namespace test_support
