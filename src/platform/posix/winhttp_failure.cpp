// From the causes of failures to WinHTTP's error codes, in one place.
#include "platform/posix/winhttp_failure.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/winhttp.h"

namespace platform::winhttp::posix {
namespace {

thread_local std::optional<Failure> last;

// OpenSSL itself refused something (an alert, no common protocol version, a bad record): what
// Windows reports as an error of its secure channel. A TLS stream that merely ended is not one.
bool is_tls_error(const boost::system::error_code& error) {
  return error.category() == boost::asio::error::get_ssl_category();
}

bool is_certificate_problem(const Failure& failure) {
  if (failure.verify_result != X509_V_OK) return true;
  return is_tls_error(failure.cause) &&
         ERR_GET_REASON(static_cast<unsigned long>(failure.cause.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

// In the handshake, a refused certificate is told from every other failure of the channel: an
// alert, no protocol version in common, a peer that hung up halfway.
std::uint32_t tls_handshake_code(const Failure& failure) {
  if (failure.reason == Reason::TimedOut) return ERROR_WINHTTP_TIMEOUT;
  if (failure.reason == Reason::Error && is_certificate_problem(failure)) return ERROR_WINHTTP_SECURE_FAILURE;
  return ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
}

}  // namespace

std::uint32_t stream_error_code(const boost::system::error_code& error) {
  if (is_tls_error(error)) return ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
  // Reset, end of stream, a broken pipe, the kernel's timeout on a dead peer, a TLS stream cut
  // short: WinHTTP reports each as the connection having ended.
  return ERROR_WINHTTP_CONNECTION_ERROR;
}

std::uint32_t winhttp_code(const Failure& failure) {
  switch (failure.step) {
    case Step::Resolve: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case Step::Connect:
      if (failure.reason == Reason::TimedOut || failure.cause == boost::asio::error::timed_out) {
        return ERROR_WINHTTP_TIMEOUT;
      }
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case Step::Tunnel:
      // A proxy that would not or could not reach the server is reported as a server that cannot
      // be reached directly.
      if (failure.reason == Reason::ProxyReplyInvalid) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case Step::TlsSetup: return ERROR_WINHTTP_SECURE_FAILURE;
    case Step::TlsHandshake: return tls_handshake_code(failure);
    case Step::Read:
    case Step::Write:
      if (failure.reason == Reason::TimedOut) return ERROR_WINHTTP_TIMEOUT;
      if (failure.reason == Reason::Error) return stream_error_code(failure.cause);
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
  return ERROR_WINHTTP_CONNECTION_ERROR;
}

const std::optional<Failure>& last_failure() { return last; }
void set_last_failure(std::optional<Failure> failure) { last = std::move(failure); }

std::uint32_t report(Failure failure) {
  const std::uint32_t code = winhttp_code(failure);
  last = std::move(failure);
  return code;
}

}  // namespace platform::winhttp::posix
