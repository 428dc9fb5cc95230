// The WinHTTP operations on Windows: each call goes straight to the system's WinHTTP.
// Our header comes first: <winhttp.h> defines its constants as macros of the same names.
#include "platform/winhttp.h"

#include "platform/windows/windows_api.h"

#include <winhttp.h>

namespace platform::winhttp {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 strings pass to WinHTTP unchanged");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

class WindowsApi final : public Api {
 public:
  HINTERNET WinHttpOpen(const char16_t* agent, std::uint32_t access_type, const char16_t* proxy,
                        const char16_t* proxy_bypass, std::uint32_t flags) override {
    return ::WinHttpOpen(wide(agent), access_type, wide(proxy), wide(proxy_bypass), flags);
  }

  HINTERNET WinHttpConnect(HINTERNET session, const char16_t* server, std::uint16_t port,
                           std::uint32_t reserved) override {
    return ::WinHttpConnect(session, wide(server), port, reserved);
  }

  HINTERNET WinHttpOpenRequest(HINTERNET connection, const char16_t* verb, const char16_t* object_name,
                               const char16_t* version, const char16_t* referrer, const char16_t* const* accept_types,
                               std::uint32_t flags) override {
    // WinHTTP only reads the accept types; its prototype lacks the const.
    auto* types = const_cast<LPCWSTR*>(reinterpret_cast<const wchar_t* const*>(accept_types));
    return ::WinHttpOpenRequest(connection, wide(verb), wide(object_name), wide(version), wide(referrer), types, flags);
  }

  bool WinHttpSetOption(HINTERNET handle, std::uint32_t option, void* buffer, std::uint32_t length) override {
    return ::WinHttpSetOption(handle, option, buffer, length) != FALSE;
  }

  bool WinHttpSendRequest(HINTERNET request, const char16_t* headers, std::uint32_t headers_length, void* optional,
                          std::uint32_t optional_length, std::uint32_t total_length, std::uintptr_t context) override {
    return ::WinHttpSendRequest(request, wide(headers), headers_length, optional, optional_length, total_length,
                                context) != FALSE;
  }

  bool WinHttpReceiveResponse(HINTERNET request, void* reserved) override {
    return ::WinHttpReceiveResponse(request, reserved) != FALSE;
  }

  HINTERNET WinHttpWebSocketCompleteUpgrade(HINTERNET request, std::uintptr_t context) override {
    return ::WinHttpWebSocketCompleteUpgrade(request, context);
  }

  std::uint32_t WinHttpWebSocketSend(HINTERNET websocket, std::uint32_t buffer_type, const void* buffer,
                                     std::uint32_t length) override {
    // WinHTTP only reads the buffer; its prototype lacks the const.
    return ::WinHttpWebSocketSend(websocket, static_cast<WINHTTP_WEB_SOCKET_BUFFER_TYPE>(buffer_type),
                                  const_cast<void*>(buffer), length);
  }

  std::uint32_t WinHttpWebSocketReceive(HINTERNET websocket, void* buffer, std::uint32_t length,
                                        std::uint32_t* bytes_read, std::uint32_t* buffer_type) override {
    DWORD read = 0;
    ::WINHTTP_WEB_SOCKET_BUFFER_TYPE type = ::WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    const DWORD result = ::WinHttpWebSocketReceive(websocket, buffer, length, &read, &type);
    if (bytes_read != nullptr) *bytes_read = read;
    if (buffer_type != nullptr) *buffer_type = static_cast<std::uint32_t>(type);
    return result;
  }

  std::uint32_t WinHttpWebSocketClose(HINTERNET websocket, std::uint16_t status, void* reason,
                                      std::uint32_t reason_length) override {
    return ::WinHttpWebSocketClose(websocket, status, reason, reason_length);
  }

  bool WinHttpCloseHandle(HINTERNET handle) override { return ::WinHttpCloseHandle(handle) != FALSE; }

  std::uint32_t GetLastError() override { return ::GetLastError(); }
};

}  // namespace

Api& system_api() {
  // Never destroyed: the worker thread may still be inside a call while the process ends.
  static WindowsApi* const api = new WindowsApi;
  return *api;
}

}  // namespace platform::winhttp
