// TLS client settings of the POSIX WinHTTP.
#include "platform/posix/winhttp_tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform::winhttp::posix {
namespace {

// The slot of an SSL object that holds its CertificateRefusal.
int refusal_slot() {
  // Allocated once per process and shared by all SSL objects. A failed allocation leaves a
  // negative index, which note_refusals turns into a failure.
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

std::string subject_of(X509* certificate) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  const long size = BIO_get_mem_data(out.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Runs for every certificate of the chain; notes the first one refused, and keeps the verdict.
int note_refused_certificate(int verdict, X509_STORE_CTX* store) {
  if (verdict == 1) return verdict;
  // OpenSSL passes the callback only the store context, so the way to the refusal leads through
  // the SSL object and its slot.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* refusal = ssl == nullptr ? nullptr : static_cast<CertificateRefusal*>(SSL_get_ex_data(ssl, refusal_slot()));
  // A result other than X509_V_OK marks the refusal as taken, so later errors in the chain do not
  // overwrite the first.
  if (refusal != nullptr && refusal->result == X509_V_OK) {
    refusal->result = X509_STORE_CTX_get_error(store);
    if (X509* certificate = X509_STORE_CTX_get_current_cert(store)) refusal->subject = subject_of(certificate);
  }
  return verdict;
}

}  // namespace

bool is_ip_literal(std::string_view host) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(host);
  // Sixteen bytes hold an IPv6 address; an IPv4 address fills the first four.
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool configure_client_context(SSL_CTX* context) {
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return false;
  if (SSL_CTX_set_default_verify_paths(context) != 1) return false;
  // On a client, SSL_VERIFY_PEER ends the handshake when the chain check fails.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, note_refused_certificate);
  return true;
}

bool note_refusals(SSL* ssl, CertificateRefusal* refusal) {
  return refusal_slot() >= 0 && SSL_set_ex_data(ssl, refusal_slot(), refusal) == 1;
}

bool configure_peer_name(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip_literal(host)) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  // Refuses wildcards that cover part of a label, such as "w*.example.com"; "*.example.com" still
  // matches.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace platform::winhttp::posix
