// From the causes of failures to WinHTTP's error codes, in one place.
#include "platform/posix/winhttp_failure.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/winhttp.h"

namespace platform::winhttp::posix {
namespace {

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
    case Step::Upgrade:
      if (failure.reason == Reason::Error || failure.reason == Reason::TimedOut) {
        return failure.reason == Reason::TimedOut ? ERROR_WINHTTP_TIMEOUT : stream_error_code(failure.cause);
      }
      // A reply that is no HTTP head, or one that does not agree to the upgrade.
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case Step::TlsHandshake: return tls_handshake_code(failure);
    case Step::Read:
    case Step::Write:
      if (failure.reason == Reason::TimedOut) return ERROR_WINHTTP_TIMEOUT;
      if (failure.reason == Reason::Error) return stream_error_code(failure.cause);
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
  return ERROR_WINHTTP_CONNECTION_ERROR;
}

namespace {

FailureCause::Step cause_step(Step step) {
  switch (step) {
    case Step::Resolve: return FailureCause::Step::Resolve;
    case Step::Connect: return FailureCause::Step::Connect;
    case Step::Tunnel: return FailureCause::Step::ProxyTunnel;
    case Step::TlsSetup: return FailureCause::Step::TlsSetup;
    case Step::TlsHandshake: return FailureCause::Step::TlsHandshake;
    case Step::Upgrade: return FailureCause::Step::Upgrade;
    case Step::Read: return FailureCause::Step::Read;
    case Step::Write: return FailureCause::Step::Write;
  }
  return FailureCause::Step::Connect;
}

FailureCause::Reason cause_reason(Reason reason) {
  switch (reason) {
    case Reason::Error: return FailureCause::Reason::Error;
    case Reason::TimedOut: return FailureCause::Reason::TimedOut;
    case Reason::Stalled: return FailureCause::Reason::Stalled;
    case Reason::NotOpen: return FailureCause::Reason::NotOpen;
    case Reason::ProxyUnusable: return FailureCause::Reason::ProxyUnusable;
    case Reason::ProxyRefused:
    case Reason::UpgradeRefused: return FailureCause::Reason::Refused;
    case Reason::ProxyReplyInvalid:
    case Reason::ReplyInvalid: return FailureCause::Reason::ReplyInvalid;
  }
  return FailureCause::Reason::Error;
}

// Which part of the system spoke, told by the error's category.
std::string error_source(const boost::system::error_code& error) {
  const auto& category = error.category();
  if (category == boost::asio::error::get_netdb_category() || category == boost::asio::error::get_addrinfo_category()) {
    return "resolver";
  }
  if (category == boost::asio::error::get_ssl_category() ||
      category == boost::asio::ssl::error::get_stream_category()) {
    return "OpenSSL";
  }
  if (category == boost::asio::error::get_misc_category()) return "Asio";
  return "errno";
}

}  // namespace

FailureCause to_cause(const Failure& failure) {
  FailureCause cause;
  cause.step = cause_step(failure.step);
  cause.reason = cause_reason(failure.reason);
  cause.peer = failure.peer;
  cause.target = failure.target;
  if (failure.reason == Reason::Error && failure.cause) {
    cause.error = FailureCause::Error{error_source(failure.cause), failure.cause.value(), failure.cause.message()};
  }
  cause.verify_result = failure.verify_result;
  if (failure.verify_result != X509_V_OK) cause.verify_words = X509_verify_cert_error_string(failure.verify_result);
  cause.certificate_subject = failure.certificate_subject;
  cause.status_line = failure.status_line;
  return cause;
}

}  // namespace platform::winhttp::posix
