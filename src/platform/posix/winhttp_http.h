// The HTTP/1.1 side of the POSIX WinHTTP: the upgrade and CONNECT requests and the reply heads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::winhttp::posix {

// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
[[nodiscard]] std::string make_websocket_key();
// The Sec-WebSocket-Accept that a server must answer to the key.
[[nodiscard]] std::string websocket_accept(std::string_view key);

// The request head. With upgrade, the WebSocket upgrade headers follow Host.
[[nodiscard]] std::string request_head(std::string_view verb, std::string_view target, std::string_view host,
                                       std::string_view user_agent, bool upgrade, std::string_view key);
// CONNECT authority HTTP/1.1 with Host and User-Agent.
[[nodiscard]] std::string connect_head(std::string_view authority, std::string_view user_agent);

// What the client looks at in a reply head.
struct ResponseHead {
  unsigned status = 0;
  std::string status_line;  // the first line, without its line break
  std::string upgrade;
  std::string connection;
  std::string accept;
  bool has_extensions = false;
  bool has_protocol = false;
};

struct HeadParse {
  enum class State { Incomplete, Complete, Invalid } state = State::Incomplete;
  std::size_t length = 0;  // bytes of the head, when complete
  ResponseHead head;
};

// Parses the head at the start of the bytes; what follows it is left alone.
inline constexpr std::uint32_t kResponseHeadLimit = 64 * 1024;

[[nodiscard]] HeadParse parse_response_head(std::span<const std::uint8_t> bytes);

// The reply agrees to the upgrade asked for with the key: 101, "Upgrade: websocket",
// "Connection" naming upgrade, the right accept value, and no extension or subprotocol (none
// was offered).
[[nodiscard]] bool accepts_upgrade(const ResponseHead& head, std::string_view key);

}  // namespace platform::winhttp::posix
