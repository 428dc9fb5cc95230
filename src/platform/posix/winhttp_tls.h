// TLS client settings of the POSIX WinHTTP: the system's trust store, host-name checks, TLS 1.2+.
#pragma once

#include <string>
#include <string_view>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace platform::winhttp::posix {

// The first certificate that the peer check refused in a handshake: the check's result
// (X509_V_OK while none was refused) and the certificate's subject in RFC 2253 form.
struct CertificateRefusal {
  long result = X509_V_OK;
  std::string subject;
};

// Verifies every peer against OpenSSL's default trust paths (so SSL_CERT_FILE and SSL_CERT_DIR
// apply) and refuses anything older than TLS 1.2. There is no way to turn verification off.
// The check's verdict is never changed; a refusal is only noted (see note_refusals).
// False when OpenSSL cannot set the context up.
[[nodiscard]] bool configure_client_context(SSL_CTX* context);

// Sends the host as SNI (not for IP literals) and makes the handshake fail unless the peer's
// certificate names the host: its DNS name, or for an IP literal the address itself.
[[nodiscard]] bool configure_peer_name(SSL* ssl, const std::string& host);

// Makes the handshake on `ssl` note its first refused certificate in `refusal`, which must live
// as long as `ssl`.
[[nodiscard]] bool note_refusals(SSL* ssl, CertificateRefusal* refusal);

// An IPv4 or IPv6 address in text form (without brackets).
[[nodiscard]] bool is_ip_literal(std::string_view host);

}  // namespace platform::winhttp::posix
