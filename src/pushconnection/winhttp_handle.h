// A move-only owner of one WinHTTP handle, closed through the operations that opened it.
#pragma once

#include <utility>

#include "platform/winhttp.h"

namespace pushconnection {

class WinHttpHandle {
 public:
  WinHttpHandle() noexcept = default;
  // Takes `handle` (null for none), to be closed with `api`.
  WinHttpHandle(platform::winhttp::Api& api, platform::winhttp::HINTERNET handle) noexcept
      : api_(&api), handle_(handle) {}
  WinHttpHandle(WinHttpHandle&& other) noexcept : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  WinHttpHandle& operator=(WinHttpHandle&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  WinHttpHandle(const WinHttpHandle&) = delete;
  WinHttpHandle& operator=(const WinHttpHandle&) = delete;
  ~WinHttpHandle() { reset(); }

  [[nodiscard]] platform::winhttp::HINTERNET get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

  // Closes the handle now; later calls do nothing. The result of the close is of no use to
  // anyone, since the handle is gone either way.
  void reset() noexcept {
    if (handle_ != nullptr) static_cast<void>(api_->WinHttpCloseHandle(std::exchange(handle_, nullptr)));
  }

 private:
  platform::winhttp::Api* api_ = nullptr;
  platform::winhttp::HINTERNET handle_ = nullptr;
};

}  // namespace pushconnection
