// PushConnection: connect, send, receive and close, written once against the WinHTTP operations.
#include "pushconnection/push_connection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/utf.h"
#include "platform/win_error.h"
#include "pushconnection/url/url.h"
#include "pushconnection/wide_string.h"

namespace pushconnection {
namespace {

namespace wh = platform::winhttp;
using Kind = PushConnectionError::Kind;

constexpr std::string_view kUserAgent = "Corvane background notification";
// The most that one receive call can deliver; a longer message is put together from several calls
// in receive().
constexpr std::uint32_t kReceiveBufferSize = 8192;
// No real push message comes near this; a peer that sends more (or one endless message) ends
// the receive instead of growing the buffer until memory runs out.
constexpr std::size_t kMessageCeiling = std::size_t{16} * 1024 * 1024;

// The error of a failed call, with the last error read at once, before any handle is closed.
PushConnectionError failed(wh::Api& api, Kind kind) { return PushConnectionError{kind, api.GetLastError()}; }

// The same for a call on `handle`, which may know the cause too.
PushConnectionError failed(wh::Api& api, Kind kind, const WinHttpHandle& handle) {
  // The error code is taken before the cause is looked up, so that the lookup cannot overwrite the
  // last error.
  PushConnectionError error = failed(api, kind);
  error.cause = api.failure_cause(handle.get());
  return error;
}

}  // namespace

std::expected<PushConnection, PushConnectionError> PushConnection::connect(std::string_view server_url, wh::Api& api) {
  const std::expected<url::Url, url::ParseFailure> parsed = url::parse(server_url);
  if (!parsed) return std::unexpected(PushConnectionError{Kind::InvalidUrl});
  return connect(*parsed, api);
}

std::expected<PushConnection, PushConnectionError> PushConnection::connect(const url::Url& server_url, wh::Api& api) {
  // The comparison is exact, so a Url built with an upper-case scheme is refused. This runs before
  // any handle is opened.
  if (server_url.scheme != "ws" && server_url.scheme != "wss") {
    return std::unexpected(PushConnectionError{Kind::InvalidScheme});
  }
  const bool secure = server_url.scheme == "wss";

  // The wide strings are named locals because the calls take bare pointers into them;
  // u16string::data() supplies the terminating NUL.
  const std::u16string agent = to_wide(kUserAgent);
  // Declared in the order of opening, so that on an early return the handles close newest
  // first: request, connection, session.
  WinHttpHandle session(api,
                        api.WinHttpOpen(agent.data(), wh::WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0));
  if (session.get() == nullptr) return std::unexpected(failed(api, Kind::WinHttpOpenFailed));

  // Checked after the session is opened: when both go wrong, the caller sees WinHttpOpenFailed
  // rather than NoHostname.
  if (!server_url.host) return std::unexpected(PushConnectionError{Kind::NoHostname});
  // An explicit port is used as it stands, whatever the scheme.
  const std::uint16_t port = server_url.port.value_or(secure ? std::uint16_t{443} : std::uint16_t{80});

  const std::u16string host = to_wide(*server_url.host);
  WinHttpHandle connection(api, api.WinHttpConnect(session.get(), host.data(), port, 0));
  if (connection.get() == nullptr) return std::unexpected(failed(api, Kind::WinHttpConnectFailed));

  const std::u16string verb = to_wide("GET");
  const std::u16string object_name = to_wide(server_url.path_and_after());
  WinHttpHandle request(api, api.WinHttpOpenRequest(connection.get(), verb.data(), object_name.data(), nullptr, nullptr,
                                                    nullptr, secure ? wh::WINHTTP_FLAG_SECURE : 0));
  if (request.get() == nullptr) return std::unexpected(failed(api, Kind::WinHttpOpenRequestFailed));

  // Must come before the request is sent, because it turns the plain GET into a WebSocket
  // handshake. The option takes no value, hence the null buffer of length 0.
  if (!api.WinHttpSetOption(request.get(), wh::WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
    return std::unexpected(failed(api, Kind::WinHttpSetOptionFailed, request));
  }
  if (!api.WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0)) {
    return std::unexpected(failed(api, Kind::WinHttpSendRequestFailed, request));
  }
  // The server's answer has to be in before the upgrade can be completed on this request.
  if (!api.WinHttpReceiveResponse(request.get(), nullptr)) {
    return std::unexpected(failed(api, Kind::WinHttpReceiveResponseFailed, request));
  }
  WinHttpHandle websocket(api, api.WinHttpWebSocketCompleteUpgrade(request.get(), 0));
  // No WebSocket handle exists on failure, so the cause is asked of the request.
  if (!websocket) return std::unexpected(failed(api, Kind::WinHttpWebSocketCompleteUpgradeFailed, request));

  // The request handle closes on return; the other three belong to the connection from here on.
  return PushConnection(api, std::move(session), std::move(connection), std::move(websocket));
}

// The Api is kept by address and is used again by the destructor, so it must outlive the
// connection.
PushConnection::PushConnection(wh::Api& api, WinHttpHandle session, WinHttpHandle connection,
                               WinHttpHandle websocket) noexcept
    : api_(&api), session_(std::move(session)), connection_(std::move(connection)), websocket_(std::move(websocket)) {}

// Does nothing after an earlier close() or after receive() has dropped the handles, as websocket_
// is then empty.
PushConnection::~PushConnection() { close(); }

std::expected<void, PushConnectionError> PushConnection::send(std::string_view text) {
  if (!websocket_) return std::unexpected(PushConnectionError{Kind::NoWebsocket});
  if (text.find('\0') != std::string_view::npos) return std::unexpected(PushConnectionError{Kind::UnexpectedNull});
  // The length is passed as 32 bits; without this check a text of 4294967296 bytes would be sent
  // as length 0.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(PushConnectionError{Kind::InvalidNumber});
  }
  // The WebSocket calls return their error code directly, so it is used as it is instead of going
  // through failed() and GetLastError. A failed send leaves the handles open; closing is up to the
  // owner.
  const std::uint32_t result =
      api_->WinHttpWebSocketSend(websocket_.get(), wh::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, text.data(),
                                 static_cast<std::uint32_t>(text.size()));
  if (result != 0) {
    return std::unexpected(
        PushConnectionError{Kind::WinHttpWebSocketSendFailed, result, api_->failure_cause(websocket_.get())});
  }
  return {};
}

// Appends buffer after buffer until one arrives that is not marked as a fragment. A text of 10000
// bytes can come as a fragment of 8192 and a final buffer of 1808.
std::expected<Received, PushConnectionError> PushConnection::receive() {
  if (!websocket_) return std::unexpected(PushConnectionError{Kind::NoWebsocket});
  std::string message;
  std::array<char, kReceiveBufferSize> buffer{};
  for (;;) {
    std::uint32_t bytes_read = 0;
    std::uint32_t buffer_type = 0;
    const std::uint32_t result =
        api_->WinHttpWebSocketReceive(websocket_.get(), buffer.data(), kReceiveBufferSize, &bytes_read, &buffer_type);
    if (result != 0) {
      return std::unexpected(
          PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, result, api_->failure_cause(websocket_.get())});
    }
    // Fragments gathered so far are discarded. The handles stay open until close(), which sends
    // this side's close frame.
    if (buffer_type == wh::WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) return Closed{};
    // Keeps the append within the buffer whatever count was reported.
    const std::uint32_t count = std::min(bytes_read, kReceiveBufferSize);
    // Tested before appending, so the message never exceeds the ceiling: exactly 16777216 bytes
    // still pass, one more ends the receive.
    if (message.size() + count > kMessageCeiling) {
      drop();
      // No call failed here, so the code is set by hand and there is no cause.
      return std::unexpected(PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, platform::kErrorNotEnoughMemory});
    }
    message.append(buffer.data(), count);
    if (buffer_type != wh::WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE &&
        buffer_type != wh::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE) {
      break;
    }
  }
  // Checked on the whole message, because a character of several bytes may be split between two
  // fragments. The connection stays usable after this error.
  if (!common::is_valid_utf8(message)) return std::unexpected(PushConnectionError{Kind::InvalidUtf8});
  return message;
}

void PushConnection::close() noexcept {
  if (!websocket_) return;
  // The result is ignored: the handles are closed next in either case, and there is no way to
  // report a failure from here.
  static_cast<void>(
      api_->WinHttpWebSocketClose(websocket_.get(), wh::WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0));
  drop();
}

// An empty websocket_ is also the mark of a closed connection: send() and receive() then answer
// NoWebsocket, and close() returns at once.
void PushConnection::drop() noexcept {
  websocket_.reset();
  connection_.reset();
  session_.reset();
}

}  // namespace pushconnection
