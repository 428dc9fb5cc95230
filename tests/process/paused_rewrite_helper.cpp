// Built with the program's own entry into wendrel_paused_rewrite, a helper for the process tests
// that is wendrel in every way except that, when WENDREL_PAUSE_REWRITE_AT names a step of the
// prefs.js rewrite, every rewrite waits at that step: for good, or until the file named by
// WENDREL_RESUME_REWRITE_WHEN exists (see rewrite_pause.h).
#include <cstdlib>

#include "rewrite_pause.h"

namespace {

// Before the entry runs, so that the hook is in place before the worker thread starts. A step
// that does not exist ends the helper at once rather than let a test wait for it.
const bool installed = [] {
  const char* step = std::getenv("WENDREL_PAUSE_REWRITE_AT");
  const char* resume_when = std::getenv("WENDREL_RESUME_REWRITE_WHEN");
  if (step != nullptr && !test_support::pause_rewrites_at(step, resume_when != nullptr ? resume_when : "")) {
    std::abort();
  }
  return step != nullptr;
}();

}  // namespace
