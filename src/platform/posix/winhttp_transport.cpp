// One connection of the POSIX WinHTTP: resolve, connect, proxy tunnel, TLS, with WinHTTP's limits.
#include "platform/posix/winhttp_transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "platform/posix/winhttp_http.h"
#include "platform/posix/winhttp_tls.h"
#include "platform/winhttp.h"

namespace platform::winhttp::posix {
namespace asio = boost::asio;
using boost::system::error_code;
using asio::ip::tcp;

namespace {

// A half-open connection must end a receive within about a minute: the keepalive pong goes out
// every 30 s and the kernel gives up on unacknowledged data after another 30 s.
constexpr unsigned kUserTimeoutMs = 30'000;
constexpr int kKeepaliveIdleSeconds = 30;
constexpr int kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveProbes = 3;
constexpr std::size_t kChunkSize = 16 * 1024;
constexpr std::size_t kProxyReplyLimit = 16 * 1024;

std::uint32_t connect_error_code(const error_code& error) {
  if (error == asio::error::timed_out) return ERROR_WINHTTP_TIMEOUT;
  return ERROR_WINHTTP_CANNOT_CONNECT;
}

std::string authority(const std::string& host, std::uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

std::uint32_t stream_error_code(const error_code&) {
  // Reset, end of stream, a broken pipe, a kernel timeout on a dead peer, a truncated TLS
  // stream: WinHTTP reports each as the connection having ended.
  return ERROR_WINHTTP_CONNECTION_ERROR;
}

Transport::Transport() : socket_(io_), chunk_(kChunkSize) {}

Transport::~Transport() { close(); }

void Transport::abort() noexcept {
  error_code ignored;
  socket_.close(ignored);
}

void Transport::close() noexcept {
  abort();
  io_.restart();
  while (io_.poll() != 0) {
  }
}

Transport::Wait Transport::run_until(const std::function<bool()>& done, Deadline deadline) {
  io_.restart();
  while (!done()) {
    const std::size_t ran = deadline ? io_.run_one_until(*deadline) : io_.run_one();
    if (ran != 0 || done()) continue;
    const bool timed_out = deadline && Clock::now() >= *deadline;
    close();
    return timed_out ? Wait::TimedOut : Wait::Stalled;
  }
  return Wait::Done;
}

std::uint32_t Transport::await_result(const std::optional<error_code>& result, Deadline deadline,
                                      std::uint32_t stalled_code) {
  switch (run_until([&] { return result.has_value(); }, deadline)) {
    case Wait::Done:
      return 0;
    case Wait::TimedOut:
      return ERROR_WINHTTP_TIMEOUT;
    case Wait::Stalled:
      return stalled_code;
  }
  return stalled_code;
}

std::uint32_t Transport::read_into(std::span<std::uint8_t> buffer, std::size_t& got, Deadline deadline) {
  got = 0;
  if (!is_open()) return ERROR_WINHTTP_CONNECTION_ERROR;
  std::optional<error_code> result;
  auto handler = [&](const error_code& error, std::size_t count) {
    result = error;
    got = count;
  };
  const auto target = asio::buffer(buffer.data(), buffer.size());
  if (tls_) {
    tls_->async_read_some(target, handler);
  } else {
    socket_.async_read_some(target, handler);
  }
  if (const auto code = await_result(result, deadline, ERROR_WINHTTP_CONNECTION_ERROR)) return code;
  if (got > 0) return 0;
  abort();
  return stream_error_code(*result);
}

std::uint32_t Transport::read_some(std::vector<std::uint8_t>& into, Deadline deadline) {
  std::size_t got = 0;
  const std::uint32_t code = read_into(chunk_, got, deadline);
  if (code != 0) return code;
  into.insert(into.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(got));
  return 0;
}

std::uint32_t Transport::write_all(std::span<const std::uint8_t> bytes, Deadline deadline) {
  if (!is_open()) return ERROR_WINHTTP_CONNECTION_ERROR;
  std::optional<error_code> result;
  async_write(asio::buffer(bytes.data(), bytes.size()), [&](const error_code& error, std::size_t) { result = error; });
  if (const auto code = await_result(result, deadline, ERROR_WINHTTP_CONNECTION_ERROR)) return code;
  if (!*result) return 0;
  abort();
  return stream_error_code(*result);
}

void Transport::set_socket_options() {
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  socket_.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket_.native_handle();
  const auto set = [fd](int level, int name, auto value) {
    (void)::setsockopt(fd, level, name, &value, sizeof value);
  };
  set(IPPROTO_TCP, TCP_KEEPIDLE, kKeepaliveIdleSeconds);
  set(IPPROTO_TCP, TCP_KEEPINTVL, kKeepaliveIntervalSeconds);
  set(IPPROTO_TCP, TCP_KEEPCNT, kKeepaliveProbes);
  set(IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
}

std::uint32_t Transport::connect(const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(io_);
  error_code error;
  // Resolution has no limit, as in WinHTTP.
  const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  if (error || endpoints.empty()) return ERROR_WINHTTP_NAME_NOT_RESOLVED;

  std::uint32_t code = ERROR_WINHTTP_CANNOT_CONNECT;
  for (const auto& entry : endpoints) {
    const tcp::endpoint endpoint = entry.endpoint();
    // Asio opens sockets without close-on-exec; a started browser must inherit none.
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) continue;
    socket_.assign(endpoint.protocol(), fd, error);
    if (error) {
      ::close(fd);
      continue;
    }
    std::optional<error_code> result;
    socket_.async_connect(endpoint, [&](const error_code& connect_error) { result = connect_error; });
    code = await_result(result, after(kConnectTimeout), ERROR_WINHTTP_CANNOT_CONNECT);
    if (code != 0) continue;
    if (!*result) {
      set_socket_options();
      return 0;
    }
    code = connect_error_code(*result);
    abort();
  }
  return code;
}

std::uint32_t Transport::open_tunnel(const Route& route) {
  const std::string head = connect_head(authority(route.host, route.port), route.user_agent);
  if (const auto code = write_all({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()},
                                  after(kSendTimeout))) {
    return code;
  }
  // Byte by byte, so that nothing of the tunnelled stream is taken along with the reply head.
  std::vector<std::uint8_t> reply;
  const Deadline deadline = after(kReceiveResponseTimeout);
  std::uint8_t byte = 0;
  while (true) {
    std::size_t got = 0;
    if (const auto code = read_into({&byte, 1}, got, deadline)) return code;
    reply.push_back(byte);
    const std::size_t n = reply.size();
    if (n >= 4 && reply[n - 4] == '\r' && reply[n - 3] == '\n' && reply[n - 2] == '\r' && reply[n - 1] == '\n') break;
    if (n >= kProxyReplyLimit) {
      abort();
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }
  }
  const HeadParse parsed = parse_response_head(reply);
  if (parsed.state != HeadParse::State::Complete || parsed.length != reply.size()) {
    abort();
    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  if (parsed.head.status < 200 || parsed.head.status > 299) {
    // Any other reply means the proxy would not or could not reach the server: reported as
    // ERROR_WINHTTP_CANNOT_CONNECT, as a server that cannot be reached directly is.
    abort();
    return ERROR_WINHTTP_CANNOT_CONNECT;
  }
  return 0;
}

std::uint32_t Transport::handshake(const std::string& host) {
  try {
    tls_context_.emplace(asio::ssl::context::tls_client);
  } catch (const boost::system::system_error&) {
    abort();
    return ERROR_WINHTTP_SECURE_FAILURE;
  }
  // The SSL object takes the context's settings when it is made, so they come first.
  if (!configure_client_context(tls_context_->native_handle())) {
    abort();
    return ERROR_WINHTTP_SECURE_FAILURE;
  }
  tls_.emplace(socket_, *tls_context_);
  if (!configure_peer_name(tls_->native_handle(), host)) {
    abort();
    return ERROR_WINHTTP_SECURE_FAILURE;
  }
  std::optional<error_code> result;
  tls_->async_handshake(asio::ssl::stream_base::client, [&](const error_code& error) { result = error; });
  if (const auto code = await_result(result, after(kSendTimeout), ERROR_WINHTTP_SECURE_FAILURE)) return code;
  if (!*result) return 0;
  abort();
  return ERROR_WINHTTP_SECURE_FAILURE;
}

std::uint32_t Transport::open(const Route& route) {
  const std::string& first_host = route.proxy ? route.proxy->host : route.host;
  const std::uint16_t first_port = route.proxy ? route.proxy->port : route.port;
  if (const auto code = connect(first_host, first_port)) return code;
  if (route.proxy) {
    if (const auto code = open_tunnel(route)) return code;
  }
  if (route.secure) return handshake(route.host);
  return 0;
}

}  // namespace platform::winhttp::posix
