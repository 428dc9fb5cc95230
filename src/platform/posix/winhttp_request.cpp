// The request steps of the POSIX WinHTTP: WinHttpSendRequest, WinHttpReceiveResponse and
// WinHttpWebSocketCompleteUpgrade.
#include "platform/posix/winhttp_request.h"

#include <variant>

#include "platform/posix/winhttp_proxy.h"
#include "platform/winhttp.h"

namespace platform::winhttp::posix {
namespace {

constexpr std::uint16_t kDefaultPlainPort = 80;
constexpr std::uint16_t kDefaultSecurePort = 443;

std::string without_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

FailureCause::Endpoint Request::server() const {
  const std::uint16_t default_port = settings_.secure ? kDefaultSecurePort : kDefaultPlainPort;
  return {without_brackets(settings_.host), settings_.port == 0 ? default_port : settings_.port};
}

std::uint32_t Request::record(Failure failure) {
  if (!failure.peer) failure.peer = server();
  const std::uint32_t code = winhttp_code(failure);
  failure_ = std::move(failure);
  return code;
}

std::uint32_t Request::ask_for_upgrade() {
  if (stage_ != Stage::Opened) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  upgrade_ = true;
  return 0;
}

std::uint32_t Request::send() {
  if (stage_ != Stage::Opened) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  stage_ = Stage::Done;  // a failed send leaves nothing to go on with

  const std::uint16_t default_port = settings_.secure ? kDefaultSecurePort : kDefaultPlainPort;
  Route route;
  route.host = without_brackets(settings_.host);
  route.port = settings_.port == 0 ? default_port : settings_.port;
  route.secure = settings_.secure;
  route.user_agent = settings_.user_agent;
  // Only the automatic type looks for a proxy; WINHTTP_ACCESS_TYPE_NO_PROXY and the default
  // type (whose system-wide store does not exist here) go direct.
  if (settings_.access_type == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    const ProxyChoice choice = automatic_proxy(settings_.secure, route.host, route.port);
    if (std::holds_alternative<UnusableProxy>(choice)) return record(Failure{Step::Connect, Reason::ProxyUnusable});
    if (const auto* proxy = std::get_if<ProxyServer>(&choice)) route.proxy = *proxy;
  }

  transport_ = std::make_unique<Transport>();
  if (auto opened = transport_->open(route); !opened) {
    transport_.reset();
    return record(std::move(opened.error()));
  }
  std::string host_header = settings_.host;
  if (route.port != default_port) host_header += ":" + std::to_string(route.port);
  if (upgrade_) key_ = make_websocket_key();
  const std::string head =
      request_head(settings_.verb, settings_.object_name, host_header, settings_.user_agent, upgrade_, key_);
  if (auto written =
          transport_->write_all({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}, after(kSendTimeout));
      !written) {
    transport_.reset();
    return record(std::move(written.error()));
  }
  stage_ = Stage::Sent;
  return 0;
}

std::uint32_t Request::receive_response() {
  if (stage_ != Stage::Sent) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  stage_ = Stage::Done;
  const Deadline deadline = after(kReceiveResponseTimeout);
  while (true) {
    const HeadParse parsed = parse_response_head(received_);
    if (parsed.state == HeadParse::State::Invalid) {
      transport_.reset();
      return record(Failure{Step::Upgrade, Reason::ReplyInvalid});
    }
    if (parsed.state == HeadParse::State::Complete) {
      received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(parsed.length));
      // An interim reply such as 100 Continue precedes the real one and is passed over.
      if (parsed.head.status >= 100 && parsed.head.status < 200 && parsed.head.status != 101) continue;
      head_ = parsed.head;
      // What follows the head already belongs to the WebSocket.
      stage_ = Stage::Answered;
      return 0;
    }
    if (auto read = transport_->read_some(received_, deadline); !read) {
      transport_.reset();
      return record(std::move(read.error()));
    }
  }
}

std::expected<std::unique_ptr<WebSocket>, std::uint32_t> Request::complete_upgrade() {
  if (stage_ != Stage::Answered || !upgrade_) return std::unexpected(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  stage_ = Stage::Done;
  // A reply that does not agree to the upgrade (any status but 101, or a wrong accept value)
  // is reported as an invalid server response.
  if (!accepts_upgrade(head_, key_)) {
    transport_.reset();
    Failure refused{Step::Upgrade, Reason::UpgradeRefused};
    refused.status_line = head_.status_line;
    return std::unexpected(record(std::move(refused)));
  }
  return std::make_unique<WebSocket>(std::move(transport_), std::move(received_));
}

}  // namespace platform::winhttp::posix
