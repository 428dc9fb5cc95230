// Test helper: holds every rewrite of prefs.js of this process at one of its steps.
#include "rewrite_pause.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "preferences/preferences_rewrite_internal.h"

namespace test_support {
namespace {

using preferences::kRewriteStepNames;
using preferences::RewriteStep;

// Read by the hooks without a lock, so it has to be set before a rewriting thread starts. Its
// initial value has no effect until install_at sets a hook.
RewriteStep paused_step{};

// Guards held and released, which the rewriting thread and the test's thread both use.
std::mutex hold_mutex;
std::condition_variable hold_changed;
bool held = false;
// Neither flag is ever reset, so the hold works once per process: after the release, later
// rewrites pass the step without waiting.
bool released = false;

// Empty: the pause lasts for good. Set from a static initializer of another file, hence built on first use.
std::filesystem::path& resume_file() {
  static std::filesystem::path path;
  return path;
}

void pause_here(RewriteStep step) {
  if (step != paused_step) return;
  const std::string name(kRewriteStepNames[static_cast<std::size_t>(step)]);
  platform::print_line("Rewrite paused at " + name);
  if (resume_file().empty()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // An error from exists counts as "not there yet", so the polling goes on instead of throwing.
  std::error_code ignored;
  while (!std::filesystem::exists(resume_file(), ignored)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  platform::print_line("Rewrite resumed at " + name);
}

void hold_here(RewriteStep step) {
  if (step != paused_step) return;
  std::unique_lock lock(hold_mutex);
  held = true;
  hold_changed.notify_all();
  // The wait gives up the mutex, which lets the other thread see held and set released. The
  // predicate also covers a release that came first.
  hold_changed.wait(lock, [] { return released; });
}

bool install_at(std::string_view step_name, preferences::RewriteStepHook hook) {
  const auto* found = std::ranges::find(kRewriteStepNames, step_name);
  if (found == kRewriteStepNames.end()) return false;
  // Relies on kRewriteStepNames listing the names in the order of the enum's values.
  paused_step = static_cast<RewriteStep>(found - kRewriteStepNames.begin());
  preferences::set_rewrite_step_hook(hook);
  return true;
}

}  // namespace

bool pause_rewrites_at(std::string_view step_name, std::filesystem::path resume_when) {
  // Must come before install_at, since a rewrite may read the path as soon as the hook is set.
  resume_file() = std::move(resume_when);
  return install_at(step_name, pause_here);
}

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
