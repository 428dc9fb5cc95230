// One connection of the POSIX WinHTTP: TCP (through a proxy tunnel if asked) and TLS, on a
// private io_context driven by the calling thread, so that every blocking call can have a limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "platform/posix/winhttp_failure.h"
#include "platform/posix/winhttp_proxy.h"
#include "platform/posix/winhttp_tls.h"

namespace platform::winhttp::posix {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: no limit

[[nodiscard]] inline Deadline after(Clock::duration limit) { return Clock::now() + limit; }

// WinHTTP's default limits.
inline constexpr std::chrono::seconds kConnectTimeout{60};
inline constexpr std::chrono::seconds kSendTimeout{30};
inline constexpr std::chrono::seconds kReceiveResponseTimeout{30};

struct Route {
  std::string host;  // as the URL names it, IPv6 without brackets
  std::uint16_t port = 0;
  bool secure = false;
  std::optional<ProxyServer> proxy;
  std::string user_agent;  // also sent to the proxy
};

class Transport {
 public:
  enum class Wait { Done, TimedOut, Stalled };

  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Resolves the first hop (without limit), connects, makes the proxy tunnel and completes the
  // TLS handshake. On failure the connection is closed.
  [[nodiscard]] Result<> open(const Route& route);

  // Appends what one read brings (at least one byte).
  [[nodiscard]] Result<> read_some(std::vector<std::uint8_t>& into, Deadline deadline);
  [[nodiscard]] Result<> write_all(std::span<const std::uint8_t> bytes, Deadline deadline);

  // Starts writing the whole buffer; the handler runs from run_until (or close).
  template <class Handler>
  void async_write(boost::asio::const_buffer bytes, Handler&& handler) {
    if (tls_) {
      boost::asio::async_write(*tls_, bytes, std::forward<Handler>(handler));
    } else {
      boost::asio::async_write(socket_, bytes, std::forward<Handler>(handler));
    }
  }

  // Runs handlers on this thread until done() holds. At the deadline, or when nothing is left
  // that could make done() hold, the connection is closed and every pending handler has run
  // before this returns.
  [[nodiscard]] Wait run_until(const std::function<bool()>& done, Deadline deadline);

  // Runs handlers until `result` is set; a failure of `step` at the deadline, or when nothing is
  // left that could set it. The result itself is the caller's to judge.
  [[nodiscard]] Result<> await_result(const std::optional<boost::system::error_code>& result, Deadline deadline,
                                      Step step);

  [[nodiscard]] boost::asio::io_context& context() noexcept { return io_; }
  [[nodiscard]] bool is_open() const noexcept { return socket_.is_open(); }

  // Closes the socket; pending operations end with operation_aborted. Safe inside a handler.
  void abort() noexcept;
  // abort(), then runs the handlers of the ended operations. Not for use inside a handler.
  void close() noexcept;

 private:
  [[nodiscard]] Result<> connect(const std::string& host, std::uint16_t port);
  [[nodiscard]] Result<> open_steps(const Route& route);
  [[nodiscard]] Result<> open_tunnel(const Route& route);
  [[nodiscard]] Result<> handshake(const Route& route);
  [[nodiscard]] Result<> read_into(std::span<std::uint8_t> buffer, std::size_t& got, Deadline deadline);
  // Closes the connection and hands back the failure.
  [[nodiscard]] std::unexpected<Failure> fail(Failure failure) noexcept;
  void set_socket_options();

  boost::asio::io_context io_;
  std::optional<boost::asio::ssl::context> tls_context_;
  boost::asio::ip::tcp::socket socket_;
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  CertificateRefusal refusal_;  // noted by tls_'s handshake
  std::vector<std::uint8_t> chunk_;
};

}  // namespace platform::winhttp::posix
