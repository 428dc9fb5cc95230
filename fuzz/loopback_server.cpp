// Loopback TCP server connections for the WinHTTP targets.
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "fuzz_check.h"

namespace fuzz {
namespace {

// An int because setsockopt reads these two options as one.
constexpr int kBufferBytes = 4 * 1024 * 1024;
constexpr int kAcceptWaitMs = 5000;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The size test comes first, so indexing b by a's length stays in range. Only A to Z are folded,
// whatever the locale; bytes above 0x7F must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

ServerConnection::~ServerConnection() {
  // A moved-from connection holds -1 and has nothing to close.
  if (fd_ < 0) return;
  // Lingering switched on with a time of zero makes close send a reset and drop whatever is still
  // unsent.
  const linger reset{1, 0};
  (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd_);
}

std::string ServerConnection::read_request_head() {
  std::string head;
  char byte = 0;
  // Byte by byte, so that nothing after the head is taken with it.
  while (!head.ends_with("\r\n\r\n")) {
    // This read blocks with no time limit, so the client must have sent its whole request before
    // the call. End of stream gives 0 and fails the check below.
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    check(got == 1, "the client's request head ends early", head);
    head += byte;
  }
  return head;
}

bool ServerConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // Waiting for room would hang, since the client that empties the buffer runs on this same
    // thread; a full buffer returns false instead, possibly after part of the bytes went out.
    // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE.
    const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Only the sending half closes, so read_available still works afterwards.
void ServerConnection::end_writing() { (void)::shutdown(fd_, SHUT_WR); }

std::string ServerConnection::read_available() {
  std::string bytes;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    // End of stream, nothing queued and a failed connection all end the loop alike, keeping what
    // was read.
    if (got <= 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

LoopbackServer::LoopbackServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd_ >= 0, "cannot make the loopback server's socket");
  // Accepted connections inherit the buffer sizes: the whole reply must fit before the client reads.
  (void)::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
  (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
  // The port stays 0, which lets the kernel pick a free one; getsockname below reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "cannot bind on loopback");
  check(::listen(fd_, 16) == 0, "cannot listen on loopback");
  socklen_t length = sizeof address;
  check(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "cannot learn the loopback port");
  port_ = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() { ::close(fd_); }

std::optional<ServerConnection> LoopbackServer::accept() {
  // The client's connect has returned, so the connection is queued or about to be.
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, kAcceptWaitMs) != 1) return std::nullopt;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ServerConnection(fd);
}

std::string header_value(std::string_view head, std::string_view name) {
  // Starting at the first CRLF skips the request line. In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" that
  // is offset 14, so the first header spans 16 to 23; the empty line at 25 then ends the loop, as
  // 25 + 2 reaches the size, 27. The first header of that name wins.
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos && start + 2 < head.size()) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      while (value.ends_with(' ')) value.remove_suffix(1);
      return std::string(value);
    }
    start = end;
  }
  return {};
}

std::string websocket_accept_for(std::string_view key) {
  const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  // Base64 turns 20 digest bytes into 4 * 7 = 28 characters, and EVP_EncodeBlock adds a NUL, hence
  // 29; the length it returns leaves the NUL out.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return {reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length)};
}

}  // namespace fuzz
