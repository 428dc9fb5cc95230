// Why a step of the POSIX WinHTTP failed: the error as the kernel, Asio or OpenSSL reported it,
// kept beside the WinHTTP code that callers see, and the one mapping from the first to the second.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "platform/winhttp_cause.h"

namespace platform::winhttp::posix {

// The steps of one connection; the same cause means another code in another step.
enum class Step : std::uint8_t { Resolve, Connect, Tunnel, TlsSetup, TlsHandshake, Upgrade, Read, Write };

// What ended the step.
enum class Reason : std::uint8_t {
  Error,              // the kernel or a library reported `cause`
  TimedOut,           // the step's deadline passed
  Stalled,            // nothing was left that could finish the step
  NotOpen,            // the connection had ended before the step
  ProxyUnusable,      // a proxy variable names nothing this layer can use
  ProxyRefused,       // the proxy answered CONNECT with a status other than 2xx
  ProxyReplyInvalid,  // the proxy's answer was no HTTP reply head
  UpgradeRefused,     // the server's reply did not agree to the upgrade
  ReplyInvalid,       // the server's answer was no HTTP reply head
};

struct Failure {
  Failure(Step failed_step, Reason why, boost::system::error_code error = {}, long verify = 0) noexcept
      : step(failed_step), reason(why), cause(error), verify_result(verify) {}

  Step step;
  Reason reason;
  boost::system::error_code cause;
  // The peer's certificate check in a TLS handshake: X509_V_OK (0) unless it failed.
  long verify_result;
  // Where the step went (the name resolved, the address connected to, the proxy, the server) and,
  // through a proxy, the server asked for.
  std::optional<FailureCause::Endpoint> peer;
  std::optional<FailureCause::Endpoint> target;
  std::string certificate_subject;  // of the certificate that the check refused
  std::string status_line;          // the first line of the peer's reply
};

template <class T = void>
using Result = std::expected<T, Failure>;

// The WinHTTP error code of a failure. Every code that stands for a cause is chosen here.
[[nodiscard]] std::uint32_t winhttp_code(const Failure& failure);

// The code for a failed read or write on an established connection.
[[nodiscard]] std::uint32_t stream_error_code(const boost::system::error_code& error);

// The failure as the core sees it: its step and reason, and the words of its cause.
[[nodiscard]] FailureCause to_cause(const Failure& failure);

}  // namespace platform::winhttp::posix
