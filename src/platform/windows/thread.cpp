// Threads on Windows: CreateThread with a stack reservation; closing the handle leaves the thread.
#include "platform/thread.h"

#include "platform/windows/unique_handles.h"
#include "platform/windows/windows_api.h"

namespace platform {

struct ThreadHandle::Impl {
  KernelHandle handle;  // closing it leaves the thread running
};

ThreadHandle::ThreadHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ThreadHandle::ThreadHandle(ThreadHandle&&) noexcept = default;
ThreadHandle& ThreadHandle::operator=(ThreadHandle&&) noexcept = default;
ThreadHandle::~ThreadHandle() = default;

namespace {

DWORD WINAPI run_body(void* argument) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return 0;
}

}  // namespace

std::expected<ThreadHandle, OsError> start_thread(std::function<void()> body, std::size_t stack_size) {
  auto owned_body = std::make_unique<std::function<void()>>(std::move(body));
  KernelHandle handle(
      ::CreateThread(nullptr, stack_size, &run_body, owned_body.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!handle) return std::unexpected(last_os_error());
  static_cast<void>(owned_body.release());  // the thread owns it now
  return ThreadHandle(std::make_unique<ThreadHandle::Impl>(ThreadHandle::Impl{std::move(handle)}));
}

void sleep_milliseconds(std::uint64_t milliseconds) {
  // Sleep takes 32 bits and treats 0xFFFFFFFF as INFINITE, so long pauses go in pieces.
  constexpr std::uint64_t kLongestPiece = 0xFFFFFFFEu;
  while (milliseconds > kLongestPiece) {
    ::Sleep(static_cast<DWORD>(kLongestPiece));
    milliseconds -= kLongestPiece;
  }
  ::Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace platform
