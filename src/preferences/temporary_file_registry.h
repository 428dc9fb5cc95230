// The temporary files of this process whose names would outlive it, so that a stop can remove
// them before the process ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace preferences {

using RecordedNames = std::vector<std::filesystem::path>;

class TemporaryFileRegistry {
 public:
  // Runs `action` under the registry's lock and returns true; once the registry has closed,
  // returns false without running it. Every file system call that gives a temporary file a
  // lasting name, renames it or removes it runs here, one call per action, and records or
  // forgets its path in the names it is given. Such a call can hang on a mount that does not
  // answer, and the lock with it: only close_and_remove waits for the lock.
  bool while_open(const std::function<void(RecordedNames&)>& action);
  // Removes every recorded file and refuses while_open from now on. Waits for an action that is
  // running, and then for the removals: on a mount that does not answer, without end.
  void close_and_remove();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  RecordedNames names_;
};

// The one registry of the process. It is never destroyed, so that a thread still closing it
// while the process ends finds it whole.
[[nodiscard]] TemporaryFileRegistry& process_temporary_files();

// Runs registry.close_and_remove() on a thread of its own, which then stays until the process
// ends, and waits for it at most `bound`: true when it was done in time. The caller can then end the process whatever
// the file systems do; on those that answer, the removals are done by then. Without a thread to run it on, nothing is
// removed and the answer is false. `registry` must outlive the process's end.
[[nodiscard]] bool close_and_remove_within(TemporaryFileRegistry& registry, std::chrono::milliseconds bound);

}  // namespace preferences
