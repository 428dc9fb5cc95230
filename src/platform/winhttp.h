// The WinHTTP operations that the WebSocket client uses, behind an interface so that a test double
// can stand in for them. Windows passes them to the real WinHTTP; POSIX has its own implementation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/winhttp_cause.h"

namespace platform::winhttp {

using HINTERNET = void*;

inline constexpr std::uint32_t WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;
inline constexpr std::uint32_t WINHTTP_FLAG_SECURE = 0x00800000;
inline constexpr std::uint32_t WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET = 114;
inline constexpr std::uint16_t WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS = 1000;

inline constexpr std::uint32_t WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE = 0;
inline constexpr std::uint32_t WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE = 1;
inline constexpr std::uint32_t WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE = 2;
inline constexpr std::uint32_t WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE = 3;
inline constexpr std::uint32_t WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE = 4;

// Error codes of WinHTTP, reported by the POSIX implementation with the same meaning.
inline constexpr std::uint32_t ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr std::uint32_t ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr std::uint32_t ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr std::uint32_t ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
inline constexpr std::uint32_t ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr std::uint32_t ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr std::uint32_t ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr std::uint32_t ERROR_WINHTTP_SECURE_CHANNEL_ERROR = 12157;
inline constexpr std::uint32_t ERROR_WINHTTP_SECURE_FAILURE = 12175;

// Strings are NUL-terminated UTF-16; a null pointer stands for "none".
class Api {
 public:
  virtual ~Api() = default;
  virtual HINTERNET WinHttpOpen(const char16_t* agent, std::uint32_t access_type, const char16_t* proxy,
                                const char16_t* proxy_bypass, std::uint32_t flags) = 0;
  virtual HINTERNET WinHttpConnect(HINTERNET session, const char16_t* server, std::uint16_t port,
                                   std::uint32_t reserved) = 0;
  virtual HINTERNET WinHttpOpenRequest(HINTERNET connection, const char16_t* verb, const char16_t* object_name,
                                       const char16_t* version, const char16_t* referrer,
                                       const char16_t* const* accept_types, std::uint32_t flags) = 0;
  virtual bool WinHttpSetOption(HINTERNET handle, std::uint32_t option, void* buffer, std::uint32_t length) = 0;
  virtual bool WinHttpSendRequest(HINTERNET request, const char16_t* headers, std::uint32_t headers_length,
                                  void* optional, std::uint32_t optional_length, std::uint32_t total_length,
                                  std::uintptr_t context) = 0;
  virtual bool WinHttpReceiveResponse(HINTERNET request, void* reserved) = 0;
  virtual HINTERNET WinHttpWebSocketCompleteUpgrade(HINTERNET request, std::uintptr_t context) = 0;
  virtual std::uint32_t WinHttpWebSocketSend(HINTERNET websocket, std::uint32_t buffer_type, const void* buffer,
                                             std::uint32_t length) = 0;
  virtual std::uint32_t WinHttpWebSocketReceive(HINTERNET websocket, void* buffer, std::uint32_t length,
                                                std::uint32_t* bytes_read, std::uint32_t* buffer_type) = 0;
  virtual std::uint32_t WinHttpWebSocketClose(HINTERNET websocket, std::uint16_t status, void* reason,
                                              std::uint32_t reason_length) = 0;
  virtual bool WinHttpCloseHandle(HINTERNET handle) = 0;
  // The calling thread's last error, read right after a failed call.
  virtual std::uint32_t GetLastError() = 0;
  // Why the last failed call on `handle` (a request or a WebSocket) failed, as far as the layer
  // under it knows; nothing when it knows no more than the code. Read right after the failure,
  // before the handle is closed.
  virtual std::optional<FailureCause> failure_cause(HINTERNET handle) = 0;
};

// The system's words for a WinHTTP error code (or another system error code that a WinHTTP call
// returned), without trailing blanks or line breaks; else our own; nothing when neither has any.
[[nodiscard]] std::optional<std::string> error_words(std::uint32_t code);
// Our own words for the codes that the push connection meets.
[[nodiscard]] std::optional<std::string> own_error_words(std::uint32_t code);

// The platform's WinHTTP. With `explain_failures` it also gathers what explains a failure where
// that changes how WinHTTP runs: on Windows a status callback on each session notes the
// secure-failure flags. Without it WinHTTP runs with no callback. (The POSIX implementation
// gathers its causes as it goes and is the same either way.)
[[nodiscard]] Api& system_api(bool explain_failures = false);

}  // namespace platform::winhttp
