// PushConnection: a small blocking WebSocket client on the WinHTTP operations.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "platform/winhttp.h"
#include "pushconnection/push_connection_error.h"
#include "pushconnection/push_message.h"
#include "pushconnection/winhttp_handle.h"

namespace url {
struct Url;
}

namespace pushconnection {

// One received message: its text (valid UTF-8), or Closed when the server sent a close frame.
using Received = std::variant<std::string, Closed>;

// An open WebSocket: the session, connection and WebSocket handles, all valid from a successful
// connect until close. Move-only; the owner calls close once, and the destructor closes a
// connection that is still open, so that no path leaks its handles.
class PushConnection {
 public:
  // Parses `server_url` (UTF-8) and connects; only ws and wss URLs are accepted. A failure
  // leaves nothing open.
  [[nodiscard]] static std::expected<PushConnection, PushConnectionError> connect(
      std::string_view server_url, platform::winhttp::Api& api = platform::winhttp::system_api());
  // The same for a URL that is already parsed, from the scheme check on.
  [[nodiscard]] static std::expected<PushConnection, PushConnectionError> connect(
      const url::Url& server_url, platform::winhttp::Api& api = platform::winhttp::system_api());

  PushConnection(PushConnection&& other) noexcept = default;
  PushConnection& operator=(PushConnection&&) = delete;
  PushConnection(const PushConnection&) = delete;
  PushConnection& operator=(const PushConnection&) = delete;
  ~PushConnection();

  // Sends `text` as one complete UTF-8 message. A text holding a NUL byte or longer than
  // 4294967295 bytes is refused and nothing is sent.
  [[nodiscard]] std::expected<void, PushConnectionError> send(std::string_view text);

  // Blocks until one whole message or a close frame has arrived. Text and binary messages are
  // treated alike and must be valid UTF-8. A message that grows past 16 MiB ends the receive as
  // WinHttpWebSocketReceiveFailed with ERROR_NOT_ENOUGH_MEMORY (8) and closes the handles at
  // once, without the closing handshake: a peer that goes on sending would keep that waiting.
  [[nodiscard]] std::expected<Received, PushConnectionError> receive();

  // Sends the close frame (status 1000, no reason) and closes the WebSocket, connection and
  // session handles, in that order. Later calls do nothing.
  void close() noexcept;

 private:
  PushConnection(platform::winhttp::Api& api, WinHttpHandle session, WinHttpHandle connection,
                 WinHttpHandle websocket) noexcept;
  // Closes the handles, newest first, with no close frame.
  void drop() noexcept;

  platform::winhttp::Api* api_;
  // In the order of opening, so that they are destroyed newest first.
  WinHttpHandle session_;
  WinHttpHandle connection_;
  WinHttpHandle websocket_;
};

}  // namespace pushconnection
