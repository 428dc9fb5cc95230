// What the layer under a failed WinHTTP call knows beyond its error code: which step failed, what
// it addressed, and what the system, the resolver, the TLS library or the peer said. Plain data,
// so that the core can explain a failure without knowing how the platform reached it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::winhttp {

// WINHTTP_CALLBACK_STATUS_SECURE_FAILURE's flags: why the secure channel was refused.
inline constexpr std::uint32_t kSecureFlagCertRevocationFailed = 0x00000001;
inline constexpr std::uint32_t kSecureFlagInvalidCert = 0x00000002;
inline constexpr std::uint32_t kSecureFlagCertRevoked = 0x00000004;
inline constexpr std::uint32_t kSecureFlagInvalidCa = 0x00000008;
inline constexpr std::uint32_t kSecureFlagCertCnInvalid = 0x00000010;
inline constexpr std::uint32_t kSecureFlagCertDateInvalid = 0x00000020;
inline constexpr std::uint32_t kSecureFlagCertWrongUsage = 0x00000040;
inline constexpr std::uint32_t kSecureFlagSecurityChannelError = 0x80000000;

struct FailureCause {
  enum class Step : std::uint8_t { Resolve, Connect, ProxyTunnel, TlsSetup, TlsHandshake, Upgrade, Read, Write };
  enum class Reason : std::uint8_t {
    Error,          // `error` holds what the system or a library reported
    TimedOut,       // the step's time limit passed
    Stalled,        // nothing was left that could finish the step
    NotOpen,        // the connection had ended before the step
    ProxyUnusable,  // the proxy setting names nothing that can be used
    Refused,        // the peer answered with `status_line`: a proxy refusing CONNECT, a server the upgrade
    ReplyInvalid,   // the peer's answer was no HTTP reply, or no valid WebSocket frame
    SecureFailure,  // the secure channel was refused, for `secure_failure_flags`
  };

  // An error number with the words its source has for it: errno, the resolver's code, an
  // OpenSSL error.
  struct Error {
    std::string source;  // "errno", "resolver", "OpenSSL", ...
    std::int64_t value = 0;
    std::string words;
  };

  // A host (name or address, IPv6 without brackets) and port.
  struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
  };

  Step step = Step::Connect;
  Reason reason = Reason::Error;
  // What the failed step addressed: the name resolved, the address connected to, the proxy, the
  // server. Never anything of a proxy's credentials.
  std::optional<Endpoint> peer;
  // The server asked for, when the step went to a proxy.
  std::optional<Endpoint> target;
  std::optional<Error> error;
  // The certificate check that refused the peer: the TLS library's result (0: none), its words,
  // and the subject of the certificate it refused.
  long verify_result = 0;
  std::string verify_words;
  std::string certificate_subject;
  // The first line of the peer's reply, as received.
  std::string status_line;
  std::uint32_t secure_failure_flags = 0;  // kSecureFlag*
};

}  // namespace platform::winhttp
