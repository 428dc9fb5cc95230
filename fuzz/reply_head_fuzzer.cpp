// The HTTP reply-head parser of the Linux WinHTTP layer, alone and fed a server's byte stream.
//
// The input is what the server answers to the upgrade request; "{accept}" in it stands for the
// right Sec-WebSocket-Accept value. Properties:
// - a complete head's status line is its first line, up to the line break;
// - the parser reads a stream: a prefix of a head is incomplete, never invalid or complete;
//   what it decides for a prefix (invalid, or complete with some length) holds for the longer
//   text; and the complete head alone parses to the same head;
// - over a loopback connection, WinHttpReceiveResponse passes over interim replies and fails
//   exactly when the parser finds no final head, WinHttpWebSocketCompleteUpgrade succeeds only
//   for a 101 with "Upgrade: websocket" and the right accept value, and what follows the head
//   reaches the WebSocket: a text frame that the server sends after the input arrives whole.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "loopback_server.h"
#include "platform/posix/winhttp_http.h"
#include "platform/winhttp.h"
#include "upgrade_client.h"

namespace {

namespace winhttp = platform::winhttp;
using platform::winhttp::posix::HeadParse;

constexpr std::string_view kAcceptToken = "{accept}";
constexpr std::string_view kSentinelText = "sentinel";

HeadParse parse(std::string_view bytes) {
  return platform::winhttp::posix::parse_response_head(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool same_head(const HeadParse& a, const HeadParse& b) {
  return a.state == b.state && a.length == b.length && a.head.status == b.head.status &&
         a.head.status_line == b.head.status_line && a.head.upgrade == b.head.upgrade &&
         a.head.connection == b.head.connection && a.head.accept == b.head.accept &&
         a.head.has_extensions == b.head.has_extensions && a.head.has_protocol == b.head.has_protocol;
}

void check_prefixes(std::string_view bytes) {
  const HeadParse whole = parse(bytes);
  // Every prefix of a short text; for a long one a spread of them, and the one a byte short of
  // a complete head.
  std::vector<std::size_t> lengths;
  const std::size_t step = bytes.size() <= 256 ? 1 : bytes.size() / 64;
  for (std::size_t length = 0; length < bytes.size(); length += step) lengths.push_back(length);
  if (whole.state == HeadParse::State::Complete) lengths.push_back(whole.length - 1);
  for (const std::size_t length : lengths) {
    const HeadParse part = parse(bytes.substr(0, length));
    if (part.state == HeadParse::State::Invalid) {
      fuzz::check(whole.state == HeadParse::State::Invalid, "a text with an invalid prefix is not invalid",
                  bytes.substr(0, length));
    } else if (part.state == HeadParse::State::Complete) {
      fuzz::check(same_head(part, whole), "a longer text changes a complete head", bytes);
    } else if (whole.state == HeadParse::State::Complete) {
      fuzz::check(length < whole.length, "a complete head's prefix covers it yet is incomplete");
    }
  }
  if (whole.state == HeadParse::State::Complete) {
    fuzz::check(whole.length > 0 && whole.length <= bytes.size(), "a complete head has no length in the text");
    // The status line is the head's first line as received, without its line break.
    const std::string& line = whole.head.status_line;
    fuzz::check(bytes.substr(0, line.size()) == line, "the status line is not the head's start", bytes);
    fuzz::check(line.find_first_of("\r\n") == std::string::npos, "the status line holds a line break", bytes);
    fuzz::check(line.size() < whole.length && (bytes[line.size()] == '\r' || bytes[line.size()] == '\n'),
                "the status line stops short of its line break", bytes);
    fuzz::check(same_head(parse(bytes.substr(0, whole.length)), whole), "a complete head alone parses otherwise",
                bytes);
  }
}

// Where the final head ends in the stream, having passed over interim 1xx replies; nullopt when
// the stream holds none, with `invalid` telling whether a head was invalid.
std::optional<HeadParse> final_head(std::string_view stream, std::size_t& end, bool& invalid) {
  end = 0;
  invalid = false;
  for (;;) {
    HeadParse parsed = parse(stream.substr(end));
    if (parsed.state != HeadParse::State::Complete) {
      invalid = parsed.state == HeadParse::State::Invalid;
      return std::nullopt;
    }
    end += parsed.length;
    if (parsed.head.status >= 100 && parsed.head.status < 200 && parsed.head.status != 101) continue;
    return parsed;
  }
}

fuzz::LoopbackServer& server() {
  static fuzz::LoopbackServer instance;
  return instance;
}

void check_exchange(std::string_view input) {
  const auto upgrade = fuzz::open_upgrade(server().port());
  test_support::Upgrade& client = *upgrade;
  fuzz::check(client.send_request() == 0, "the upgrade request could not be sent");
  std::optional<fuzz::ServerConnection> connection = server().accept();
  fuzz::check(connection.has_value(), "the client's connection is not waiting");
  const std::string accept =
      fuzz::websocket_accept_for(fuzz::header_value(connection->read_request_head(), "Sec-WebSocket-Key"));
  std::string reply(input);
  for (std::size_t at = reply.find(kAcceptToken); at != std::string::npos; at = reply.find(kAcceptToken, at)) {
    reply.replace(at, kAcceptToken.size(), accept);
    at += accept.size();
  }
  const std::string sentinel =
      "\x81" + std::string(1, static_cast<char>(kSentinelText.size())) + std::string(kSentinelText);
  const std::string stream = reply + sentinel;
  if (!connection->write_all(stream)) return;  // larger than the socket buffers
  connection->end_writing();

  std::size_t end = 0;
  bool invalid = false;
  const std::optional<HeadParse> head = final_head(stream, end, invalid);
  const std::uint32_t received = client.receive_response();
  if (!head) {
    fuzz::check(received != 0, "a reply without a final head is taken", reply);
    if (invalid) {
      fuzz::check(received == winhttp::ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
                  "an invalid reply head is not an invalid server response", reply);
    }
    return;
  }
  fuzz::check(received == 0, "a reply with a final head is refused", reply);
  if (client.complete_upgrade() != 0) return;
  fuzz::check(head->head.status == 101 && fuzz::equals_ignoring_case(head->head.upgrade, "websocket") &&
                  head->head.accept == accept,
              "an upgrade is completed for a reply that does not agree to it", reply);
  if (end != reply.size()) return;  // the input's own bytes come first
  std::string message(kSentinelText.size() + 1, '\0');
  std::uint32_t bytes_read = 0;
  std::uint32_t type = 0;
  const std::uint32_t code = client.api.WinHttpWebSocketReceive(
      client.websocket, message.data(), static_cast<std::uint32_t>(message.size()), &bytes_read, &type);
  message.resize(bytes_read);
  fuzz::check(code == 0 && type == winhttp::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE && message == kSentinelText,
              "the bytes after the reply head do not reach the WebSocket", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  check_prefixes(input);
  check_exchange(input);
  return 0;
}
