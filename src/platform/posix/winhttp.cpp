// The WinHTTP operations on POSIX: handles and argument checks in front of our own HTTP and
// WebSocket client, with WinHTTP's results and error codes.
#include "platform/winhttp.h"

#include <span>
#include <string>
#include <string_view>

#include "common/utf.h"
#include "platform/posix/winhttp_failure.h"
#include "platform/posix/winhttp_handles.h"
#include "platform/win_error.h"

namespace platform::winhttp {
namespace {

using posix::Connection;
using posix::HandleObject;
using posix::Request;
using posix::Session;
using posix::WebSocket;

// Maps WinHTTP-style calls onto objects kept in one handle table. A session handle leads to a
// connection, a connection to a request, and an upgraded request to a WebSocket; each step
// registers a new object and returns a handle of its own. A call on a request or WebSocket first
// looks up the object, keeps a reference while it runs, and passes the work on once the arguments
// are accepted. Calls that return a handle or a bool leave their error code in a per-thread
// variable for GetLastError, while WebSocket send, receive and close return the code itself.
constexpr std::uint32_t kAccessTypeDefaultProxy = 0;
constexpr std::uint32_t kAccessTypeNoProxy = 1;
constexpr std::uint32_t ERROR_WINHTTP_INVALID_OPTION = 12009;

// One value per thread, so a failure on one thread cannot replace the code another is about to
// read. Success does not reset it: it is meaningful only right after a call that reported failure.
thread_local std::uint32_t last_error = kErrorSuccess;

std::string utf8(const char16_t* text) {
  if (text == nullptr) return {};
  return common::utf16_to_utf8_lossy(std::u16string_view(text));
}

// Methods that take a handle resolve it before they look at other arguments, so a bad handle
// together with a bad argument is reported as the bad handle.
class PosixApi final : public Api {
 public:
  HINTERNET WinHttpOpen(const char16_t* agent, std::uint32_t access_type, const char16_t* proxy,
                        const char16_t* proxy_bypass, std::uint32_t flags) override {
    // Only synchronous sessions, and no named proxy: nothing here needs them.
    const bool known_type = access_type == kAccessTypeDefaultProxy || access_type == kAccessTypeNoProxy ||
                            access_type == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
    // Tested before anything is registered, so a refused call leaves no entry in the table.
    if (!known_type || flags != 0 || proxy != nullptr || proxy_bypass != nullptr) {
      return fail_handle(kErrorInvalidParameter);
    }
    return handles_.add(std::make_shared<Session>(Session{utf8(agent), access_type}));
  }

  HINTERNET WinHttpConnect(HINTERNET session, const char16_t* server, std::uint16_t port,
                           std::uint32_t reserved) override {
    std::uint32_t error = 0;
    const auto parent = find<Session>(session, error);
    if (!parent) return fail_handle(error);
    // The server name must be non-empty, since it becomes the host of every request opened on this
    // connection.
    if (server == nullptr || *server == u'\0' || reserved != 0) return fail_handle(kErrorInvalidParameter);
    return handles_.add(std::make_shared<Connection>(Connection{*parent, utf8(server), port}));
  }

  HINTERNET WinHttpOpenRequest(HINTERNET connection, const char16_t* verb, const char16_t* object_name,
                               const char16_t* /*version: HTTP/1.1 always*/, const char16_t* /*referrer*/,
                               const char16_t* const* /*accept_types*/, std::uint32_t flags) override {
    std::uint32_t error = 0;
    const auto parent = find<Connection>(connection, error);
    if (!parent) return fail_handle(error);
    posix::RequestSettings settings;
    // The request is built from these settings alone, so it needs neither the connection's handle
    // nor the session's afterwards.
    settings.user_agent = parent->session.user_agent;
    settings.access_type = parent->session.access_type;
    settings.host = parent->host;
    settings.port = parent->port;
    settings.verb = verb == nullptr ? "GET" : utf8(verb);
    // A request line needs a target, so a null and an empty object name both become "/".
    settings.object_name = object_name == nullptr || *object_name == u'\0' ? "/" : utf8(object_name);
    // TLS follows from the flag, not from the port: port 443 without WINHTTP_FLAG_SECURE gives
    // secure == false.
    settings.secure = (flags & WINHTTP_FLAG_SECURE) != 0;
    return handles_.add(std::make_shared<Request>(std::move(settings)));
  }

  bool WinHttpSetOption(HINTERNET handle, std::uint32_t option, void* buffer, std::uint32_t length) override {
    std::uint32_t error = 0;
    // The order of these checks decides the code. With a session handle, an unsupported option
    // gives ERROR_WINHTTP_INVALID_OPTION, while the upgrade option gets as far as find and gives
    // ERROR_WINHTTP_INCORRECT_HANDLE_TYPE. An unknown handle gives ERROR_INVALID_HANDLE whatever
    // the option.
    if (!handles_.find(handle)) return fail(kErrorInvalidHandle);
    if (option != WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET) return fail(ERROR_WINHTTP_INVALID_OPTION);
    const auto request = find<Request>(handle, error);
    if (!request) return fail(error);
    request->begin_call();
    // The upgrade option is a bare switch and carries no value, so any buffer or length is
    // refused.
    if (buffer != nullptr || length != 0) return fail(kErrorInvalidParameter);
    return succeed_or_fail(request->ask_for_upgrade());
  }

  bool WinHttpSendRequest(HINTERNET handle, const char16_t* headers, std::uint32_t headers_length, void* optional,
                          std::uint32_t optional_length, std::uint32_t total_length,
                          std::uintptr_t /*context*/) override {
    std::uint32_t error = 0;
    const auto request = find<Request>(handle, error);
    if (!request) return fail(error);
    request->begin_call();
    // Extra headers and a request body are not supported: an upgrade request has neither.
    if ((headers != nullptr && headers_length != 0) || optional != nullptr || optional_length != 0 ||
        total_length != 0) {
      return fail(kErrorInvalidParameter);
    }
    return succeed_or_fail(request->send());
  }

  bool WinHttpReceiveResponse(HINTERNET handle, void* reserved) override {
    std::uint32_t error = 0;
    const auto request = find<Request>(handle, error);
    if (!request) return fail(error);
    request->begin_call();
    if (reserved != nullptr) return fail(kErrorInvalidParameter);
    return succeed_or_fail(request->receive_response());
  }

  HINTERNET WinHttpWebSocketCompleteUpgrade(HINTERNET handle, std::uintptr_t /*context*/) override {
    std::uint32_t error = 0;
    const auto request = find<Request>(handle, error);
    if (!request) return fail_handle(error);
    request->begin_call();
    auto websocket = request->complete_upgrade();
    if (!websocket) return fail_handle(websocket.error());
    // The WebSocket gets a new handle and the request keeps its own entry, so the caller has two
    // handles to close.
    return handles_.add(std::shared_ptr<WebSocket>(std::move(*websocket)));
  }

  std::uint32_t WinHttpWebSocketSend(HINTERNET handle, std::uint32_t buffer_type, const void* buffer,
                                     std::uint32_t length) override {
    std::uint32_t error = 0;
    const auto websocket = find<WebSocket>(handle, error);
    if (!websocket) return error;
    websocket->begin_call();
    // A null buffer is accepted with length 0, which yields an empty span and so an empty payload.
    if (buffer == nullptr && length != 0) return kErrorInvalidParameter;
    // The code goes straight back to the caller; last_error is not touched, here or in receive and
    // close.
    return websocket->send(buffer_type, {static_cast<const std::uint8_t*>(buffer), length});
  }

  std::uint32_t WinHttpWebSocketReceive(HINTERNET handle, void* buffer, std::uint32_t length, std::uint32_t* bytes_read,
                                        std::uint32_t* buffer_type) override {
    std::uint32_t error = 0;
    const auto websocket = find<WebSocket>(handle, error);
    if (!websocket) return error;
    websocket->begin_call();
    // Both output pointers are dereferenced into references below, so they must be checked before
    // the call.
    if (buffer == nullptr || bytes_read == nullptr || buffer_type == nullptr) return kErrorInvalidParameter;
    return websocket->receive({static_cast<std::uint8_t*>(buffer), length}, *bytes_read, *buffer_type);
  }

  std::uint32_t WinHttpWebSocketClose(HINTERNET handle, std::uint16_t status, void* reason,
                                      std::uint32_t reason_length) override {
    std::uint32_t error = 0;
    const auto websocket = find<WebSocket>(handle, error);
    if (!websocket) return error;
    websocket->begin_call();
    if (reason == nullptr && reason_length != 0) return kErrorInvalidParameter;
    return websocket->close(status, {static_cast<const std::uint8_t*>(reason), reason_length});
  }

  bool WinHttpCloseHandle(HINTERNET handle) override {
    // Handle values are not reused, so closing the same handle twice fails the second time instead
    // of closing a newer object.
    if (!handles_.remove(handle)) return fail(kErrorInvalidHandle);
    return true;
  }

  std::uint32_t GetLastError() override { return last_error; }

  // Only requests and WebSockets record failures. A session, a connection, an unknown handle or an
  // object without a failure gives nullopt, and last_error stays as it was, so this can be asked
  // after a failed call without losing its code.
  std::optional<FailureCause> failure_cause(HINTERNET handle) override {
    // This copy holds a reference, which keeps the object alive while its failure is read even if
    // another thread closes the handle.
    const std::optional<HandleObject> object = handles_.find(handle);
    if (!object) return std::nullopt;
    std::optional<posix::Failure> failure;
    if (const auto* request = std::get_if<std::shared_ptr<Request>>(&*object)) failure = (*request)->failure();
    if (const auto* websocket = std::get_if<std::shared_ptr<WebSocket>>(&*object)) failure = (*websocket)->cause();
    if (!failure) return std::nullopt;
    return posix::to_cause(*failure);
  }

 private:
  // The object behind a handle of the wanted kind; else error is ERROR_INVALID_HANDLE for an
  // unknown handle or ERROR_WINHTTP_INCORRECT_HANDLE_TYPE for one of another kind.
  template <class T>
  std::shared_ptr<T> find(HINTERNET handle, std::uint32_t& error) const {
    // The table hands out a copy of the variant, so the returned pointer shares ownership and
    // outlives a concurrent WinHttpCloseHandle. On success error is left unwritten, and callers
    // read it only when the result is null.
    const std::optional<HandleObject> object = handles_.find(handle);
    if (!object) {
      error = kErrorInvalidHandle;
      return nullptr;
    }
    if (const auto* wanted = std::get_if<std::shared_ptr<T>>(&*object)) return *wanted;
    error = ERROR_WINHTTP_INCORRECT_HANDLE_TYPE;
    return nullptr;
  }

  // Returns false so that a caller can record the code and leave in one statement; fail_handle
  // does the same with a null handle.
  static bool fail(std::uint32_t code) {
    last_error = code;
    return false;
  }
  static HINTERNET fail_handle(std::uint32_t code) {
    last_error = code;
    return nullptr;
  }
  // Zero short-circuits to true without touching last_error. A code such as 12009 is stored by
  // fail, and the result is false.
  static bool succeed_or_fail(std::uint32_t code) { return code == 0 || fail(code); }

  // The only state shared between threads in this class. The table locks itself for each lookup,
  // so no lock is held while a request or WebSocket does its work.
  posix::HandleTable handles_;
};

}  // namespace

// This system has no message table for WinHTTP's codes.
std::optional<std::string> error_words(std::uint32_t code) { return own_error_words(code); }

// The static is initialised once even if several threads arrive together, so all callers share one
// handle table.
Api& system_api(bool /*explain_failures*/) {
  // Never destroyed: the worker thread may still be inside a call while the process ends.
  static PosixApi* const api = new PosixApi;
  return *api;
}

}  // namespace platform::winhttp
