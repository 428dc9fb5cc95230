// The temporary files of this process whose names would outlive it.
#include "preferences/temporary_file_registry.h"

#include <future>
#include <memory>
#include <utility>

#include "platform/files.h"
#include "platform/thread.h"

namespace preferences {
namespace {

// Enough for the removals, which hold only paths on the stack.
constexpr std::size_t kCleanUpStackReservation = 256 * 1024;
constexpr std::uint64_t kParkedMilliseconds = 3'600'000;

}  // namespace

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
  // Leaked on purpose: no exit handler may destroy it under a thread that holds its lock.
  static auto* const registry = new TemporaryFileRegistry;
  return *registry;
}

bool close_and_remove_within(TemporaryFileRegistry& registry, std::chrono::milliseconds bound) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The thread owns the promise; the future of a promise does not wait for it when destroyed.
  auto thread = platform::start_thread(
      [&registry, done = std::make_shared<std::promise<void>>(std::move(done))] {
        registry.close_and_remove();
        done->set_value();
        // The thread stays until the process ends: measured under Wine, a thread that ends while
        // the process ends has the whole process killed (SIGKILL) instead of ending with its status.
        for (;;) platform::sleep_milliseconds(kParkedMilliseconds);
      },
      kCleanUpStackReservation);
  if (!thread) return false;
  return finished.wait_for(bound) == std::future_status::ready;
}

}  // namespace preferences
