// The temporary files of this process whose names would outlive it, so that the thread that ends
// the process can remove them first.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace preferences {

using RecordedNames = std::vector<std::filesystem::path>;

class TemporaryFileRegistry {
 public:
  // Runs `action` under the registry's lock and returns true; once the registry has closed,
  // returns false without running it. Every step that gives a temporary file a lasting name,
  // renames it or removes it runs here and records or forgets its path in the names it is given.
  bool while_open(const std::function<void(RecordedNames&)>& action);
  // Removes every recorded file and refuses while_open from now on. Waits for an action that is
  // running, which is one file system call or a few.
  void close_and_remove();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  RecordedNames names_;
};

// The one registry of the process.
[[nodiscard]] TemporaryFileRegistry& process_temporary_files();

}  // namespace preferences
