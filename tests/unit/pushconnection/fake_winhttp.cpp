// The recording stand-in for the WinHTTP operations.
#include "fake_winhttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstring>
#include <string_view>

#include "common/utf.h"

namespace pushconnection::fakes {
namespace {

namespace wh = platform::winhttp;

std::string quoted(const char16_t* text) {
  if (text == nullptr) return "null";
  std::string quoted_text = "\"";
  quoted_text += common::utf16_to_utf8_lossy(std::u16string_view(text));
  quoted_text += '"';
  return quoted_text;
}

std::string pointer(const void* p) { return p == nullptr ? "null" : "non-null"; }

std::string hex(std::uint32_t value) {
  char digits[8];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  std::string text = "0x";
  text.append(std::begin(digits), end);
  return text;
}

std::string text_of(std::string text) { return text; }
template <std::integral T>
std::string text_of(T value) {
  return std::to_string(value);
}

// The log line of a call: its name and its arguments, separated by ", ".
template <class... Args>
std::string call(std::string_view name, const Args&... args) {
  std::string line(name);
  line += '(';
  std::string_view separator;
  ((line += separator, line += text_of(args), separator = ", "), ...);
  line += ')';
  return line;
}

}  // namespace

Frame text_frame(std::string text) {
  return Frame{std::move(text), wh::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, 0};
}
Frame close_frame() { return Frame{"", wh::WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE, 0}; }

void FakeWinHttp::fail_call(std::size_t n, std::uint32_t last_error, std::optional<wh::FailureCause> cause) {
  failing_call_ = n;
  failing_error_ = last_error;
  failing_cause_ = std::move(cause);
}

std::vector<std::string> FakeWinHttp::closes() const {
  std::vector<std::string> result;
  std::ranges::copy_if(calls_, std::back_inserter(result), [](const std::string& call) {
    return call.starts_with("WinHttpCloseHandle(") || call.starts_with("WinHttpWebSocketClose(");
  });
  return result;
}

std::vector<std::string> FakeWinHttp::open_handles() const {
  std::vector<std::string> result;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (open_[slot]) result.push_back(name_of(&handles_[slot]));
  }
  return result;
}

bool FakeWinHttp::record(std::string call) {
  calls_.push_back(std::move(call));
  const bool fails = failing_call_ == ++operations_;
  failed_ = failed_ || fails;
  return fails;
}

wh::HINTERNET FakeWinHttp::open(Slot slot) {
  EXPECT_FALSE(open_[slot]) << name_of(&handles_[slot]) << " opened twice";
  open_[slot] = true;
  return &handles_[slot];
}

std::string FakeWinHttp::name_of(const void* handle) const {
  static constexpr std::string_view names[kSlots] = {"session", "connection", "request", "websocket"};
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (handle == &handles_[slot]) return std::string(names[slot]);
  }
  return handle == nullptr ? "null" : "unknown";
}

wh::HINTERNET FakeWinHttp::WinHttpOpen(const char16_t* agent, std::uint32_t access_type, const char16_t* proxy,
                                       const char16_t* proxy_bypass, std::uint32_t flags) {
  if (record(call("WinHttpOpen", quoted(agent), access_type, quoted(proxy), quoted(proxy_bypass), flags))) {
    last_error_ = failing_error_;
    return nullptr;
  }
  return open(kSession);
}

wh::HINTERNET FakeWinHttp::WinHttpConnect(wh::HINTERNET session, const char16_t* server, std::uint16_t port,
                                          std::uint32_t reserved) {
  if (record(call("WinHttpConnect", name_of(session), quoted(server), port, reserved))) {
    last_error_ = failing_error_;
    return nullptr;
  }
  return open(kConnection);
}

wh::HINTERNET FakeWinHttp::WinHttpOpenRequest(wh::HINTERNET connection, const char16_t* verb,
                                              const char16_t* object_name, const char16_t* version,
                                              const char16_t* referrer, const char16_t* const* accept_types,
                                              std::uint32_t flags) {
  if (record(call("WinHttpOpenRequest", name_of(connection), quoted(verb), quoted(object_name), quoted(version),
                  quoted(referrer), pointer(static_cast<const void*>(accept_types)), hex(flags)))) {
    last_error_ = failing_error_;
    return nullptr;
  }
  return open(kRequest);
}

bool FakeWinHttp::WinHttpSetOption(wh::HINTERNET handle, std::uint32_t option, void* buffer, std::uint32_t length) {
  if (record(call("WinHttpSetOption", name_of(handle), option, pointer(buffer), length))) {
    last_error_ = failing_error_;
    return false;
  }
  return true;
}

bool FakeWinHttp::WinHttpSendRequest(wh::HINTERNET request, const char16_t* headers, std::uint32_t headers_length,
                                     void* optional, std::uint32_t optional_length, std::uint32_t total_length,
                                     std::uintptr_t context) {
  if (record(call("WinHttpSendRequest", name_of(request), quoted(headers), headers_length, pointer(optional),
                  optional_length, total_length, context))) {
    last_error_ = failing_error_;
    return false;
  }
  return true;
}

bool FakeWinHttp::WinHttpReceiveResponse(wh::HINTERNET request, void* reserved) {
  if (record(call("WinHttpReceiveResponse", name_of(request), pointer(reserved)))) {
    last_error_ = failing_error_;
    return false;
  }
  return true;
}

wh::HINTERNET FakeWinHttp::WinHttpWebSocketCompleteUpgrade(wh::HINTERNET request, std::uintptr_t context) {
  if (record(call("WinHttpWebSocketCompleteUpgrade", name_of(request), context))) {
    last_error_ = failing_error_;
    return nullptr;
  }
  return open(kWebSocket);
}

std::uint32_t FakeWinHttp::WinHttpWebSocketSend(wh::HINTERNET websocket, std::uint32_t buffer_type, const void* buffer,
                                                std::uint32_t length) {
  if (record(call("WinHttpWebSocketSend", name_of(websocket), buffer_type, std::to_string(length) + " bytes"))) {
    return failing_error_;
  }
  sent_.emplace_back(static_cast<const char*>(buffer), length);
  return 0;
}

std::uint32_t FakeWinHttp::WinHttpWebSocketReceive(wh::HINTERNET websocket, void* buffer, std::uint32_t length,
                                                   std::uint32_t* bytes_read, std::uint32_t* buffer_type) {
  const bool fail = record(call("WinHttpWebSocketReceive", name_of(websocket), length));
  EXPECT_NE(buffer, nullptr);
  EXPECT_NE(bytes_read, nullptr);
  EXPECT_NE(buffer_type, nullptr);
  if (fail) return failing_error_;
  if (frames_.empty()) {
    ADD_FAILURE() << "receive beyond the end of the script";
    return wh::ERROR_WINHTTP_CONNECTION_ERROR;
  }
  const Frame frame = std::move(frames_.front());
  frames_.pop_front();
  if (frame.result != 0) return frame.result;
  EXPECT_LE(frame.bytes.size(), length) << "scripted frame larger than the receive buffer";
  const std::size_t count = std::min<std::size_t>(frame.bytes.size(), length);
  if (count > 0) std::memcpy(buffer, frame.bytes.data(), count);
  *bytes_read = static_cast<std::uint32_t>(count);
  *buffer_type = frame.buffer_type;
  return 0;
}

std::uint32_t FakeWinHttp::WinHttpWebSocketClose(wh::HINTERNET websocket, std::uint16_t status, void* reason,
                                                 std::uint32_t reason_length) {
  return record(call("WinHttpWebSocketClose", name_of(websocket), status, pointer(reason), reason_length))
             ? failing_error_
             : 0;
}

bool FakeWinHttp::WinHttpCloseHandle(wh::HINTERNET handle) {
  const bool fail = record(call("WinHttpCloseHandle", name_of(handle)));
  bool known = false;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (handle == &handles_[slot]) {
      EXPECT_TRUE(open_[slot]) << name_of(handle) << " closed twice or never opened";
      open_[slot] = false;
      known = true;
    }
  }
  EXPECT_TRUE(known) << "closing a handle that the fake never handed out";
  last_error_ = kErrorLeftByClose;
  return !fail;
}

std::optional<wh::FailureCause> FakeWinHttp::failure_cause(wh::HINTERNET handle) {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (handle == &handles_[slot] && open_[slot] && failed_) return failing_cause_;
  }
  return std::nullopt;
}

std::uint32_t FakeWinHttp::GetLastError() {
  calls_.emplace_back("GetLastError()");
  return last_error_;
}

}  // namespace pushconnection::fakes
