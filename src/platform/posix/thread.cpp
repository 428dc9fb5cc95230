// Threads on POSIX: pthreads with an explicit stack size; closing the handle detaches.
#include "platform/thread.h"

#include <pthread.h>
#include <time.h>

#include "platform/posix/retry_on_eintr.h"

namespace platform {

// Runs a function on a new pthread and returns a handle that detaches the thread when destroyed,
// so closing it neither stops nor waits for the thread. The body travels as a raw heap pointer:
// start_thread owns it until creation succeeds, then run_body owns and frees it.
struct ThreadHandle::Impl {
  pthread_t thread;
  ~Impl() { ::pthread_detach(thread); }
};

ThreadHandle::ThreadHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ThreadHandle::ThreadHandle(ThreadHandle&&) noexcept = default;
ThreadHandle& ThreadHandle::operator=(ThreadHandle&&) noexcept = default;
// Defaulted here, below Impl, because destroying it needs the complete type.
ThreadHandle::~ThreadHandle() = default;

namespace {

void* run_body(void* argument) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { ::pthread_attr_init(&attributes_); }
  ~ThreadAttributes() { ::pthread_attr_destroy(&attributes_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
};

}  // namespace

std::expected<ThreadHandle, OsError> start_thread(std::function<void()> body, std::size_t stack_size) {
  ThreadAttributes attributes;
  // The pthread calls return their error number instead of setting errno, so it is taken from the
  // result.
  if (const int error = ::pthread_attr_setstacksize(attributes.get(), stack_size); error != 0) {
    return std::unexpected(OsError{static_cast<std::uint32_t>(error)});
  }
  // If creation fails, this pointer still owns the body and frees it.
  auto owned_body = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  if (const int error = ::pthread_create(&thread, attributes.get(), &run_body, owned_body.get()); error != 0) {
    return std::unexpected(OsError{static_cast<std::uint32_t>(error)});
  }
  static_cast<void>(owned_body.release());  // the thread owns it now
  return ThreadHandle(std::make_unique<ThreadHandle::Impl>(thread));
}

void sleep_milliseconds(std::uint64_t milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below one second, as
  // nanosleep requires.
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
  // nanosleep leaves the time still to sleep in `remaining`, so a retry sleeps only the rest.
  static_cast<void>(posix::retry_on_eintr([&] { return ::nanosleep(&remaining, &remaining); }));
}

}  // namespace platform
