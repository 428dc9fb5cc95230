// Why a step of the POSIX WinHTTP failed: the error as the kernel, Asio or OpenSSL reported it,
// kept beside the WinHTTP code that callers see, and the one mapping from the first to the second.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include <boost/system/error_code.hpp>

namespace platform::winhttp::posix {

// The steps of one connection; the same cause means another code in another step.
enum class Step : std::uint8_t { Resolve, Connect, Tunnel, TlsSetup, TlsHandshake, Read, Write };

// What ended the step.
enum class Reason : std::uint8_t {
  Error,              // the kernel or a library reported `cause`
  TimedOut,           // the step's deadline passed
  Stalled,            // nothing was left that could finish the step
  NotOpen,            // the connection had ended before the step
  ProxyUnusable,      // a proxy variable names nothing this layer can use
  ProxyRefused,       // the proxy answered CONNECT with a status other than 2xx
  ProxyReplyInvalid,  // the proxy's answer was no HTTP reply head
};

struct Failure {
  Failure(Step failed_step, Reason why, boost::system::error_code error = {}, long verify = 0) noexcept
      : step(failed_step), reason(why), cause(error), verify_result(verify) {}

  Step step;
  Reason reason;
  boost::system::error_code cause;
  // The peer's certificate check in a TLS handshake: X509_V_OK (0) unless it failed.
  long verify_result;
};

template <class T = void>
using Result = std::expected<T, Failure>;

// The WinHTTP error code of a failure. Every code that stands for a cause is chosen here.
[[nodiscard]] std::uint32_t winhttp_code(const Failure& failure);

// The code for a failed read or write on an established connection.
[[nodiscard]] std::uint32_t stream_error_code(const boost::system::error_code& error);

// The failure behind the last call on this thread, when that call failed for a cause kept
// here; for tests and diagnostics, since WinHTTP's interface carries only the code. Each
// WinHTTP call starts by clearing it.
[[nodiscard]] const std::optional<Failure>& last_failure();
void set_last_failure(std::optional<Failure> failure);

// The code of `failure`, which becomes the thread's last failure.
[[nodiscard]] std::uint32_t report(Failure failure);

}  // namespace platform::winhttp::posix
