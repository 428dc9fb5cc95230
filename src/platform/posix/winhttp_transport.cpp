// One connection of the POSIX WinHTTP: resolve, connect, proxy tunnel, TLS, with WinHTTP's limits.
#include "platform/posix/winhttp_transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>

#include "platform/posix/unique_fd.h"
#include "platform/posix/winhttp_http.h"
#include "platform/posix/winhttp_tls.h"

namespace platform::winhttp::posix {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A half-open connection must end a receive within about a minute: the keepalive pong goes out
// every 30 s and the kernel gives up on unacknowledged data after another 30 s.
constexpr unsigned kUserTimeoutMs = 30'000;
// On an idle connection the first probe goes out after 30 s and three probes 10 s apart follow, so
// a dead peer is given up after about 30 + 3 * 10 = 60 s.
constexpr int kKeepaliveIdleSeconds = 30;
constexpr int kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveProbes = 3;
constexpr std::size_t kChunkSize = 16 * 1024;
constexpr std::size_t kProxyReplyLimit = 16 * 1024;

// The error OpenSSL queued for the call that just failed, in Asio's category for it.
error_code openssl_error() { return error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()); }

// An IPv6 address needs brackets to keep its colons apart from the port: "::1" and 443 give
// "[::1]:443".
std::string authority(const std::string& host, std::uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

Transport::Transport() : socket_(io_), chunk_(kChunkSize) {}

Transport::~Transport() { close(); }

// Closing cancels pending operations, but their handlers stay queued until io_ runs again; close()
// takes care of those.
void Transport::abort() noexcept {
  error_code ignored;
  socket_.close(ignored);
}

// Asio throws from poll() only for a handler that throws, and none of ours does.
void Transport::close() noexcept {  // NOLINT(bugprone-exception-escape)
  abort();
  // A context that ran out of work is stopped, and poll() would return 0 at once without this
  // restart. The cancelled handlers must run here because they write to local variables of the
  // waiting call.
  io_.restart();
  while (io_.poll() != 0) {
  }
}

// Drives io_ on the calling thread until `done` holds. Both failure results leave the connection
// closed with no handler pending, so callers may drop the variables their handlers refer to.
Transport::Wait Transport::run_until(const std::function<bool()>& done, Deadline deadline) {
  io_.restart();
  while (!done()) {
    // Runs one handler at a time. Zero means that the deadline passed or no work is left; without
    // a deadline only the latter can happen.
    const std::size_t ran = deadline ? io_.run_one_until(*deadline) : io_.run_one();
    // One TLS operation can take several handlers, so a handler that ran does not yet mean `done`
    // holds.
    if (ran != 0 || done()) continue;
    const bool timed_out = deadline && Clock::now() >= *deadline;
    close();
    return timed_out ? Wait::TimedOut : Wait::Stalled;
  }
  return Wait::Done;
}

// Used where no operation is pending, so closing the socket is enough and nothing needs draining.
std::unexpected<Failure> Transport::fail(Failure failure) noexcept {
  abort();
  return std::unexpected(std::move(failure));
}

// The operation must already be started, with a handler that fills `result`. Success here only
// means that the handler ran; the error it stored is for the caller to check.
Result<> Transport::await_result(const std::optional<error_code>& result, Deadline deadline, Step step) {
  switch (run_until([&] { return result.has_value(); }, deadline)) {
    case Wait::Done: return {};
    case Wait::TimedOut: return std::unexpected(Failure{step, Reason::TimedOut});
    case Wait::Stalled: break;
  }
  return std::unexpected(Failure{step, Reason::Stalled});
}

Result<> Transport::read_into(std::span<std::uint8_t> buffer, std::size_t& got, Deadline deadline) {
  got = 0;
  if (!is_open()) return std::unexpected(Failure{Step::Read, Reason::NotOpen});
  std::optional<error_code> result;
  // Capturing locals by reference works because the wait below returns only after this handler has
  // run, be it with data or as cancelled.
  auto handler = [&](const error_code& error, std::size_t count) {
    result = error;
    got = count;
  };
  const auto target = asio::buffer(buffer.data(), buffer.size());
  // tls_ is first set in handshake(), so the talk with a proxy before it goes over the plain
  // socket.
  if (tls_) {
    tls_->async_read_some(target, handler);
  } else {
    socket_.async_read_some(target, handler);
  }
  if (auto waited = await_result(result, deadline, Step::Read); !waited) return waited;
  // Bytes that arrived count as success even if an error came with them.
  if (got > 0) return {};
  return fail(Failure{Step::Read, Reason::Error, *result});
}

Result<> Transport::read_some(std::vector<std::uint8_t>& into, Deadline deadline) {
  std::size_t got = 0;
  if (auto read = read_into(chunk_, got, deadline); !read) return read;
  // Appends, so bytes the caller has not used yet stay in front. A failed read leaves `into`
  // untouched.
  into.insert(into.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(got));
  return {};
}

// The bytes are not copied into the buffer object, so they must stay valid until this returns.
Result<> Transport::write_all(std::span<const std::uint8_t> bytes, Deadline deadline) {
  if (!is_open()) return std::unexpected(Failure{Step::Write, Reason::NotOpen});
  std::optional<error_code> result;
  async_write(asio::buffer(bytes.data(), bytes.size()), [&](const error_code& error, std::size_t) { result = error; });
  if (auto waited = await_result(result, deadline, Step::Write); !waited) return waited;
  if (!*result) return {};
  return fail(Failure{Step::Write, Reason::Error, *result});
}

// The options are best effort: a refused one is ignored and the connection goes on with the
// system's setting.
void Transport::set_socket_options() {
  error_code ignored;
  // Small writes go out at once instead of waiting for earlier data to be acknowledged.
  socket_.set_option(tcp::no_delay(true), ignored);
  socket_.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket_.native_handle();
  const auto set = [fd](int level, int name, auto value) { (void)::setsockopt(fd, level, name, &value, sizeof value); };
  set(IPPROTO_TCP, TCP_KEEPIDLE, kKeepaliveIdleSeconds);
  set(IPPROTO_TCP, TCP_KEEPINTVL, kKeepaliveIntervalSeconds);
  set(IPPROTO_TCP, TCP_KEEPCNT, kKeepaliveProbes);
  set(IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
}

// Tries the resolved addresses in order and stops at the first that connects. Each gets the full
// kConnectTimeout, so a host with several dead addresses can take a multiple of it.
Result<> Transport::connect(const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(io_);
  error_code error;
  // Resolution has no limit, as in WinHTTP.
  const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
  // An empty list without an error is reported as host not found.
  if (error || endpoints.empty()) {
    Failure failure{Step::Resolve, Reason::Error, error ? error : asio::error::host_not_found};
    failure.peer = FailureCause::Endpoint{host, port};
    return std::unexpected(std::move(failure));
  }

  // The failure of the last address tried is the one reported.
  Failure failure{Step::Connect, Reason::Error, asio::error::host_not_found};
  for (const auto& entry : endpoints) {
    const tcp::endpoint endpoint = entry.endpoint();
    const FailureCause::Endpoint address{endpoint.address().to_string(), endpoint.port()};
    // Asio opens sockets without close-on-exec; a started browser must inherit none.
    UniqueFd fd(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd) {
      failure = Failure{Step::Connect, Reason::Error, error_code(errno, boost::system::system_category())};
      failure.peer = address;
      continue;
    }
    // Needs a closed socket_, which each failed attempt leaves behind. If it fails, the descriptor
    // still belongs to `fd`, which closes it.
    socket_.assign(endpoint.protocol(), fd.get(), error);
    if (error) {
      failure = Failure{Step::Connect, Reason::Error, error};
      failure.peer = address;
      continue;
    }
    // Must follow the successful assign; otherwise both owners would close the same descriptor.
    static_cast<void>(fd.release());  // the socket object owns it now
    std::optional<error_code> result;
    socket_.async_connect(endpoint, [&](const error_code& connect_error) { result = connect_error; });
    if (auto waited = await_result(result, after(kConnectTimeout), Step::Connect); !waited) {
      failure = waited.error();
      failure.peer = address;
      // No abort() is needed here, since run_until has already closed the socket.
      continue;
    }
    if (!*result) {
      set_socket_options();
      return {};
    }
    failure = Failure{Step::Connect, Reason::Error, *result};
    failure.peer = address;
    // Without this the next address could not be assigned to the socket.
    abort();
  }
  return std::unexpected(failure);
}

Result<> Transport::open_tunnel(const Route& route) {
  const std::string head = connect_head(authority(route.host, route.port), route.user_agent);
  if (auto written = write_all({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}, after(kSendTimeout));
      !written) {
    return written;
  }
  // Byte by byte, so that nothing of the tunnelled stream is taken along with the reply head.
  std::vector<std::uint8_t> reply;
  // One deadline covers the whole reply, so a proxy that sends a byte now and then cannot stretch
  // the wait.
  const Deadline deadline = after(kReceiveResponseTimeout);
  std::uint8_t byte = 0;
  while (true) {
    std::size_t got = 0;
    if (auto read = read_into({&byte, 1}, got, deadline); !read) return read;
    reply.push_back(byte);
    const std::size_t n = reply.size();
    if (n >= 4 && reply[n - 4] == '\r' && reply[n - 3] == '\n' && reply[n - 2] == '\r' && reply[n - 1] == '\n') break;
    // Tested after the end of the head, so a head of exactly 16384 bytes still passes, while one
    // unfinished at that size is refused.
    if (n >= kProxyReplyLimit) return fail(Failure{Step::Tunnel, Reason::ProxyReplyInvalid});
  }
  const HeadParse parsed = parse_response_head(reply);
  // The parser must end exactly at the blank line that ended the reading.
  if (parsed.state != HeadParse::State::Complete || parsed.length != reply.size()) {
    return fail(Failure{Step::Tunnel, Reason::ProxyReplyInvalid});
  }
  // Any other reply means the proxy would not or could not reach the server.
  if (parsed.head.status < 200 || parsed.head.status > 299) {
    Failure refused{Step::Tunnel, Reason::ProxyRefused};
    refused.status_line = parsed.head.status_line;
    return fail(std::move(refused));
  }
  return {};
}

Result<> Transport::handshake(const Route& route) {
  const std::string& host = route.host;
  try {
    // Asio reports a failed context by throwing; the catch turns that into a Failure like any
    // other.
    tls_context_.emplace(asio::ssl::context::tls_client);
  } catch (const boost::system::system_error& error) {
    return fail(Failure{Step::TlsSetup, Reason::Error, error.code()});
  }
  // The SSL object takes the context's settings when it is made, so they come first.
  if (!configure_client_context(tls_context_->native_handle())) {
    return fail(Failure{Step::TlsSetup, Reason::Error, openssl_error()});
  }
  // Wraps the socket already connected, so TLS runs inside the tunnel when there is one.
  tls_.emplace(socket_, *tls_context_);
  // The name checked is the server's, also behind a proxy. Both settings must be in place before
  // the handshake starts.
  if (!configure_peer_name(tls_->native_handle(), host) || !note_refusals(tls_->native_handle(), &refusal_)) {
    return fail(Failure{Step::TlsSetup, Reason::Error, openssl_error()});
  }
  std::optional<error_code> result;
  tls_->async_handshake(asio::ssl::stream_base::client, [&](const error_code& error) { result = error; });
  if (auto waited = await_result(result, after(kSendTimeout), Step::TlsHandshake); !waited) return waited;
  if (!*result) return {};
  // The verify result tells a refused certificate from other handshake errors, for which it stays
  // X509_V_OK.
  Failure failure{Step::TlsHandshake, Reason::Error, *result, SSL_get_verify_result(tls_->native_handle())};
  failure.certificate_subject = refusal_.subject;
  return fail(std::move(failure));
}

Result<> Transport::open(const Route& route) {
  Result<> opened = open_steps(route);
  if (!opened) {
    // A reference, so the peer and target set below end up in the returned result.
    Failure& failure = opened.error();
    const FailureCause::Endpoint server{route.host, route.port};
    // Past the first hop the step addressed the server, through the proxy if there is one.
    if (!failure.peer)
      failure.peer = route.proxy && failure.step == Step::Tunnel
                         ? FailureCause::Endpoint{route.proxy->host, route.proxy->port}
                         : server;
    // With a proxy the failure names both ends: a refused connection to the proxy has the proxy as
    // peer and the server as target.
    if (route.proxy) failure.target = server;
  }
  return opened;
}

Result<> Transport::open_steps(const Route& route) {
  // With a proxy only the proxy's name is resolved here; the server's name travels in the CONNECT
  // request.
  const std::string& first_host = route.proxy ? route.proxy->host : route.host;
  const std::uint16_t first_port = route.proxy ? route.proxy->port : route.port;
  if (auto connected = connect(first_host, first_port); !connected) return connected;
  // The tunnel is used for plain connections too, and must stand before TLS starts, as the
  // handshake is with the server.
  if (route.proxy) {
    if (auto tunnelled = open_tunnel(route); !tunnelled) return tunnelled;
  }
  if (route.secure) return handshake(route);
  return {};
}

}  // namespace platform::winhttp::posix
