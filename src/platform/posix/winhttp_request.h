// A request handle of the POSIX WinHTTP: the connection, the upgrade request and its reply.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/winhttp_http.h"
#include "platform/posix/winhttp_transport.h"
#include "platform/posix/winhttp_websocket.h"

namespace platform::winhttp::posix {

// Everything the request needs, copied from its session and connection so that it stays usable
// whichever handle is closed first.
struct RequestSettings {
  std::string user_agent;
  std::uint32_t access_type = 0;
  std::string host;        // as given to WinHttpConnect (an IPv6 address in brackets)
  std::uint16_t port = 0;  // 0: the default port of the scheme
  std::string verb;
  std::string object_name;
  bool secure = false;
};

class Request {
 public:
  explicit Request(RequestSettings settings) : settings_(std::move(settings)) {}

  // WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET; only before the request is sent.
  [[nodiscard]] std::uint32_t ask_for_upgrade();
  // Connects (proxy tunnel, TLS) and sends the request head.
  [[nodiscard]] std::uint32_t send();
  // Reads the reply head.
  [[nodiscard]] std::uint32_t receive_response();
  // Checks that the reply agreed to the upgrade and hands the connection to a WebSocket.
  [[nodiscard]] std::expected<std::unique_ptr<WebSocket>, std::uint32_t> complete_upgrade();

  // Why the last failed step failed, when it had a cause beyond its code.
  [[nodiscard]] const std::optional<Failure>& failure() const noexcept { return failure_; }
  // A call on the handle begins, also one refused before it reaches the steps above.
  void begin_call() noexcept { failure_.reset(); }

 private:
  // Keeps the failure (addressed to the server unless it names its peer) and gives its code.
  [[nodiscard]] std::uint32_t record(Failure failure);
  [[nodiscard]] FailureCause::Endpoint server() const;

  enum class Stage { Opened, Sent, Answered, Done };

  RequestSettings settings_;
  bool upgrade_ = false;
  Stage stage_ = Stage::Opened;
  std::unique_ptr<Transport> transport_;
  std::string key_;
  std::vector<std::uint8_t> received_;
  ResponseHead head_;
  std::optional<Failure> failure_;
};

}  // namespace platform::winhttp::posix
