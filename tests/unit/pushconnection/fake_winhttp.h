// A recording stand-in for the WinHTTP operations: logs every call with its arguments, can make
// the n-th operation fail with a given last error, and plays back a script of received frames.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/winhttp.h"

namespace pushconnection::fakes {

// One frame handed out by WinHttpWebSocketReceive: a nonzero result is returned as the error.
struct Frame {
  std::string bytes;
  std::uint32_t buffer_type = platform::winhttp::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE;
  std::uint32_t result = 0;
};

// Frames for one complete text message, and for a close frame.
Frame text_frame(std::string text);
Frame close_frame();

class FakeWinHttp final : public platform::winhttp::Api {
 public:
  // The last error that WinHttpCloseHandle leaves behind, so that a code read after a close
  // instead of right after the failing call shows up in the error.
  static constexpr std::uint32_t kErrorLeftByClose = 6;

  // Makes the n-th operation (1-based, counting every call but GetLastError) fail. Operations
  // that report failure through the last error set it to `last_error`; the WebSocket send and
  // receive return it.
  // `cause` is what failure_cause tells of the failed call, while its handle is open.
  void fail_call(std::size_t n, std::uint32_t last_error,
                 std::optional<platform::winhttp::FailureCause> cause = std::nullopt);
  void script(std::vector<Frame> frames) { frames_.assign(frames.begin(), frames.end()); }

  // Every call in order, e.g. WinHttpConnect(session, "example", 443, 0).
  [[nodiscard]] const std::vector<std::string>& calls() const { return calls_; }
  // Only the calls that close something, e.g. WinHttpCloseHandle(request).
  [[nodiscard]] std::vector<std::string> closes() const;
  // The bytes of each message sent.
  [[nodiscard]] const std::vector<std::string>& sent() const { return sent_; }
  [[nodiscard]] std::size_t frames_left() const { return frames_.size(); }
  // Handles opened and not closed.
  [[nodiscard]] std::vector<std::string> open_handles() const;

  platform::winhttp::HINTERNET WinHttpOpen(const char16_t* agent, std::uint32_t access_type, const char16_t* proxy,
                                           const char16_t* proxy_bypass, std::uint32_t flags) override;
  platform::winhttp::HINTERNET WinHttpConnect(platform::winhttp::HINTERNET session, const char16_t* server,
                                              std::uint16_t port, std::uint32_t reserved) override;
  platform::winhttp::HINTERNET WinHttpOpenRequest(platform::winhttp::HINTERNET connection, const char16_t* verb,
                                                  const char16_t* object_name, const char16_t* version,
                                                  const char16_t* referrer, const char16_t* const* accept_types,
                                                  std::uint32_t flags) override;
  bool WinHttpSetOption(platform::winhttp::HINTERNET handle, std::uint32_t option, void* buffer,
                        std::uint32_t length) override;
  bool WinHttpSendRequest(platform::winhttp::HINTERNET request, const char16_t* headers, std::uint32_t headers_length,
                          void* optional, std::uint32_t optional_length, std::uint32_t total_length,
                          std::uintptr_t context) override;
  bool WinHttpReceiveResponse(platform::winhttp::HINTERNET request, void* reserved) override;
  platform::winhttp::HINTERNET WinHttpWebSocketCompleteUpgrade(platform::winhttp::HINTERNET request,
                                                               std::uintptr_t context) override;
  std::uint32_t WinHttpWebSocketSend(platform::winhttp::HINTERNET websocket, std::uint32_t buffer_type,
                                     const void* buffer, std::uint32_t length) override;
  std::uint32_t WinHttpWebSocketReceive(platform::winhttp::HINTERNET websocket, void* buffer, std::uint32_t length,
                                        std::uint32_t* bytes_read, std::uint32_t* buffer_type) override;
  std::uint32_t WinHttpWebSocketClose(platform::winhttp::HINTERNET websocket, std::uint16_t status, void* reason,
                                      std::uint32_t reason_length) override;
  bool WinHttpCloseHandle(platform::winhttp::HINTERNET handle) override;
  std::uint32_t GetLastError() override;
  // Not logged, like GetLastError: it only reads what a failed call left.
  std::optional<platform::winhttp::FailureCause> failure_cause(platform::winhttp::HINTERNET handle) override;

 private:
  enum Slot : std::size_t { kSession, kConnection, kRequest, kWebSocket, kSlots };

  // Logs the call and tells whether it is the one that is to fail.
  bool record(std::string call);
  platform::winhttp::HINTERNET open(Slot slot);
  [[nodiscard]] std::string name_of(const void* handle) const;

  std::vector<std::string> calls_;
  std::vector<std::string> sent_;
  std::deque<Frame> frames_;
  std::size_t operations_ = 0;
  std::optional<std::size_t> failing_call_;
  std::uint32_t failing_error_ = 0;
  std::optional<platform::winhttp::FailureCause> failing_cause_;
  bool failed_ = false;
  std::uint32_t last_error_ = 0;
  char handles_[kSlots] = {};
  bool open_[kSlots] = {};
};

}  // namespace pushconnection::fakes
