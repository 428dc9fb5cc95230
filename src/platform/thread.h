// The worker thread and the timed sleep.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "platform/os_error.h"

namespace platform {

inline constexpr std::size_t kWorkerStackReservation = 2 * 1024 * 1024;

// Owns a thread's handle. Closing it does not wait for the thread or stop it.
class ThreadHandle {
 public:
  struct Impl;
  explicit ThreadHandle(std::unique_ptr<Impl> impl);
  ThreadHandle(ThreadHandle&&) noexcept;
  ThreadHandle& operator=(ThreadHandle&&) noexcept;
  ~ThreadHandle();

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts `body` on a new thread with a stack reservation of `stack_size` bytes.
[[nodiscard]] std::expected<ThreadHandle, OsError> start_thread(std::function<void()> body, std::size_t stack_size);

void sleep_milliseconds(std::uint64_t milliseconds);

}  // namespace platform
