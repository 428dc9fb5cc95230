// The temporary files of this process whose names would outlive it.
#include "preferences/temporary_file_registry.h"

#include "platform/files.h"

namespace preferences {

bool TemporaryFileRegistry::while_open(const std::function<void(RecordedNames&)>& action) {
  const std::lock_guard lock(mutex_);
  if (closed_) return false;
  action(names_);
  return true;
}

void TemporaryFileRegistry::close_and_remove() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  // A file that another thread still holds open goes when that handle closes (Windows), or at
  // once (POSIX); in both cases no name is left once the process has ended.
  for (const auto& path : names_) (void)platform::remove_file(path);
  names_.clear();
}

TemporaryFileRegistry& process_temporary_files() {
  static TemporaryFileRegistry registry;
  return registry;
}

}  // namespace preferences
