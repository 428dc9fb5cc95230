// The WinHTTP operations on Windows: each call goes straight to the system's WinHTTP.
// Our header comes first: <winhttp.h> defines its constants as macros of the same names.
#include "platform/winhttp.h"

#include "platform/windows/system_message.h"
#include "platform/windows/windows_api.h"

#include <winhttp.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/utf.h"

namespace platform::winhttp {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 strings pass to WinHTTP unchanged");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

constexpr DWORD kHttpSwitchingProtocols = 101;

// What the wrapper learns of each open connection and request: the server they address, the
// code of a request's last failed call and the secure-failure flags WinHTTP reported for it.
class HandleNotes {
 public:
  struct Request {
    FailureCause::Endpoint server;
    DWORD failed_code = 0;
    DWORD secure_flags = 0;
  };

  void add_connection(HINTERNET connection, FailureCause::Endpoint server) {
    const std::lock_guard lock(mutex_);
    servers_[connection] = std::move(server);
  }
  void add_request(HINTERNET connection, HINTERNET request) {
    const std::lock_guard lock(mutex_);
    const auto found = servers_.find(connection);
    requests_[request] = Request{found == servers_.end() ? FailureCause::Endpoint{} : found->second};
  }
  // A call on the request begins; what an earlier one left no longer applies.
  void begin(HINTERNET request) {
    const std::lock_guard lock(mutex_);
    if (const auto found = requests_.find(request); found != requests_.end()) {
      found->second.failed_code = 0;
      found->second.secure_flags = 0;
    }
  }
  void failed(HINTERNET request, DWORD code) {
    const std::lock_guard lock(mutex_);
    if (const auto found = requests_.find(request); found != requests_.end()) found->second.failed_code = code;
  }
  void add_secure_flags(HINTERNET request, DWORD flags) {
    const std::lock_guard lock(mutex_);
    if (const auto found = requests_.find(request); found != requests_.end()) found->second.secure_flags |= flags;
  }
  [[nodiscard]] std::optional<Request> request(HINTERNET request) const {
    const std::lock_guard lock(mutex_);
    const auto found = requests_.find(request);
    if (found == requests_.end()) return std::nullopt;
    return found->second;
  }
  void forget(HINTERNET handle) {
    const std::lock_guard lock(mutex_);
    servers_.erase(handle);
    requests_.erase(handle);
  }

 private:
  mutable std::mutex mutex_;
  std::map<HINTERNET, FailureCause::Endpoint> servers_;
  std::map<HINTERNET, Request> requests_;
};

// Never destroyed, as the API object: a call may still run while the process ends.
HandleNotes& notes() {
  static auto* const handle_notes = new HandleNotes;
  return *handle_notes;
}

// A failed call's code noted beside its request, with the thread's last error kept for the caller.
bool note_failure(HINTERNET request, bool succeeded) {
  if (succeeded) return true;
  const DWORD code = ::GetLastError();
  notes().failed(request, code);
  ::SetLastError(code);
  return false;
}

// Runs inside the failing call, on its thread, before it returns.
void CALLBACK on_status(HINTERNET handle, DWORD_PTR /*context*/, DWORD status, LPVOID information, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || information == nullptr || length < sizeof(DWORD)) return;
  notes().add_secure_flags(handle, *static_cast<const DWORD*>(information));
}

// The first line of the reply head, when a reply arrived whose status is not the upgrade's.
std::string refusing_status_line(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) == FALSE ||
      status == kHttpSwitchingProtocols) {
    return {};
  }
  size = 0;
  static_cast<void>(::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                          nullptr, &size, WINHTTP_NO_HEADER_INDEX));
  if (size == 0) return {};
  std::vector<wchar_t> head(size / sizeof(wchar_t) + 1, L'\0');
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, head.data(), &size,
                            WINHTTP_NO_HEADER_INDEX) == FALSE) {
    return {};
  }
  std::u16string text(reinterpret_cast<const char16_t*>(head.data()), size / sizeof(wchar_t));
  text = text.substr(0, text.find_first_of(u"\r\n"));
  return common::utf16_to_utf8_lossy(text);
}

class WindowsApi final : public Api {
 public:
  explicit WindowsApi(bool explain_failures) : explain_failures_(explain_failures) {}

  HINTERNET WinHttpOpen(const char16_t* agent, std::uint32_t access_type, const char16_t* proxy,
                        const char16_t* proxy_bypass, std::uint32_t flags) override {
    HINTERNET session = ::WinHttpOpen(wide(agent), access_type, wide(proxy), wide(proxy_bypass), flags);
    // The handles made from the session inherit the callback, which is set only when failures
    // are to be explained. Without it a failure only lacks its explanation, so a refusal is not
    // an error of the call.
    if (session != nullptr && explain_failures_) {
      static_cast<void>(::WinHttpSetStatusCallback(session, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0));
    }
    return session;
  }

  HINTERNET WinHttpConnect(HINTERNET session, const char16_t* server, std::uint16_t port,
                           std::uint32_t reserved) override {
    HINTERNET connection = ::WinHttpConnect(session, wide(server), port, reserved);
    if (connection != nullptr) {
      const DWORD code = ::GetLastError();
      notes().add_connection(connection, {common::utf16_to_utf8_lossy(std::u16string_view(server)), port});
      ::SetLastError(code);
    }
    return connection;
  }

  HINTERNET WinHttpOpenRequest(HINTERNET connection, const char16_t* verb, const char16_t* object_name,
                               const char16_t* version, const char16_t* referrer, const char16_t* const* accept_types,
                               std::uint32_t flags) override {
    // WinHTTP only reads the accept types; its prototype lacks the const.
    auto* types = const_cast<LPCWSTR*>(reinterpret_cast<const wchar_t* const*>(accept_types));
    HINTERNET request =
        ::WinHttpOpenRequest(connection, wide(verb), wide(object_name), wide(version), wide(referrer), types, flags);
    if (request != nullptr) {
      const DWORD code = ::GetLastError();
      notes().add_request(connection, request);
      ::SetLastError(code);
    }
    return request;
  }

  bool WinHttpSetOption(HINTERNET handle, std::uint32_t option, void* buffer, std::uint32_t length) override {
    return ::WinHttpSetOption(handle, option, buffer, length) != FALSE;
  }

  bool WinHttpSendRequest(HINTERNET request, const char16_t* headers, std::uint32_t headers_length, void* optional,
                          std::uint32_t optional_length, std::uint32_t total_length, std::uintptr_t context) override {
    notes().begin(request);
    return note_failure(request, ::WinHttpSendRequest(request, wide(headers), headers_length, optional, optional_length,
                                                      total_length, context) != FALSE);
  }

  bool WinHttpReceiveResponse(HINTERNET request, void* reserved) override {
    notes().begin(request);
    return note_failure(request, ::WinHttpReceiveResponse(request, reserved) != FALSE);
  }

  HINTERNET WinHttpWebSocketCompleteUpgrade(HINTERNET request, std::uintptr_t context) override {
    notes().begin(request);
    HINTERNET websocket = ::WinHttpWebSocketCompleteUpgrade(request, context);
    note_failure(request, websocket != nullptr);
    return websocket;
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

  bool WinHttpCloseHandle(HINTERNET handle) override {
    notes().forget(handle);
    return ::WinHttpCloseHandle(handle) != FALSE;
  }

  std::uint32_t GetLastError() override { return ::GetLastError(); }

  std::optional<FailureCause> failure_cause(HINTERNET handle) override {
    const std::optional<HandleNotes::Request> request = notes().request(handle);
    if (!request || request->failed_code == 0) return std::nullopt;
    FailureCause cause;
    if (!request->server.host.empty()) cause.peer = request->server;
    if (request->secure_flags != 0) {
      cause.step = FailureCause::Step::TlsHandshake;
      cause.reason = FailureCause::Reason::SecureFailure;
      cause.secure_failure_flags = request->secure_flags;
      return cause;
    }
    if (cause.status_line = refusing_status_line(handle); !cause.status_line.empty()) {
      cause.step = FailureCause::Step::Upgrade;
      cause.reason = FailureCause::Reason::Refused;
      return cause;
    }
    // WinHTTP tells no more than the code; which step it stands for is known.
    switch (request->failed_code) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: cause.step = FailureCause::Step::Resolve; break;
      case ERROR_WINHTTP_CANNOT_CONNECT: cause.step = FailureCause::Step::Connect; break;
      case ERROR_WINHTTP_TIMEOUT:
        cause.step = FailureCause::Step::Connect;
        cause.reason = FailureCause::Reason::TimedOut;
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: cause.step = FailureCause::Step::TlsHandshake; break;
      default: return std::nullopt;
    }
    return cause;
  }

 private:
  bool explain_failures_;
};

}  // namespace

std::optional<std::string> error_words(std::uint32_t code) {
  std::string words = windows::system_message(code, ::GetModuleHandleW(L"winhttp.dll"));
  if (words.empty()) return own_error_words(code);
  return words;
}

Api& system_api(bool explain_failures) {
  // Never destroyed: the worker thread may still be inside a call while the process ends.
  static WindowsApi* const plain = new WindowsApi(false);
  static WindowsApi* const explaining = new WindowsApi(true);
  return explain_failures ? *explaining : *plain;
}

}  // namespace platform::winhttp
