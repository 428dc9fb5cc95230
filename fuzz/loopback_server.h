// The server's side of loopback TCP connections, for the targets that feed the WinHTTP layer a
// byte stream as a server sends it. Everything runs on the fuzzing thread: the client's request
// waits in the kernel until the server reads it, and the server writes its whole reply before
// the client reads, so no input depends on timing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

class ServerConnection {
 public:
  explicit ServerConnection(int fd) : fd_(fd) {}
  ServerConnection(ServerConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ServerConnection& operator=(ServerConnection&&) = delete;
  // Resets the connection, so that neither side keeps it in TIME_WAIT.
  ~ServerConnection();

  // The client's request head, up to and including its empty line.
  [[nodiscard]] std::string read_request_head();
  // Writes all of `bytes` without blocking; false when they do not fit the socket's buffers.
  [[nodiscard]] bool write_all(std::string_view bytes);
  // Ends the server's stream: the client reads end of file after the bytes written.
  void end_writing();
  // What the client has sent since the head, up to its end of stream or what is there now.
  [[nodiscard]] std::string read_available();

 private:
  int fd_;
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The connection the client has made; nullopt when none comes within a few seconds.
  [[nodiscard]] std::optional<ServerConnection> accept();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// ASCII letters compared without case, as HTTP compares header names and tokens.
[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b);

// The value of a header in a request head (name compared without case); empty when absent.
[[nodiscard]] std::string header_value(std::string_view head, std::string_view name);

// The Sec-WebSocket-Accept value that answers `key`, computed here rather than by the client.
[[nodiscard]] std::string websocket_accept_for(std::string_view key);

}  // namespace fuzz
