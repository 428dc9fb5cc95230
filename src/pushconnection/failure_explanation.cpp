// A push connection failure in words.
#include "pushconnection/failure_explanation.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "platform/winhttp.h"

namespace pushconnection {
namespace {

using Cause = platform::winhttp::FailureCause;
using Step = Cause::Step;
using Reason = Cause::Reason;

// A colon in the host is taken as the mark of an IPv6 address, which gets brackets so that the
// port stays readable: "::1" with port 443 gives "[::1]:443", while "example.org" gives
// "example.org:443". The host must come without brackets, or it would get a second pair.
std::string authority(const Cause::Endpoint& endpoint) {
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

// A cause need not name the peer it dealt with; `otherwise` then fills its place in the sentence.
std::string peer_or(const Cause& cause, std::string_view otherwise) {
  return cause.peer ? authority(*cause.peer) : std::string(otherwise);
}

// ": Connection refused (errno 111)", or the reason when no error was reported; empty when
// nothing more is known.
std::string because(const Cause& cause) {
  // These three reasons explain the failure by themselves, so they win over an error that was also
  // reported. Every other reason falls through to the error.
  switch (cause.reason) {
    case Reason::TimedOut: return ": it timed out";
    case Reason::Stalled: return ": nothing was left that could finish it";
    case Reason::NotOpen: return ": the connection had already ended";
    default: break;
  }
  // The empty result lets callers append it unconditionally; their sentence then ends at "failed".
  if (!cause.error) return {};
  const std::string number = std::to_string(cause.error->value);
  const std::string& source = cause.error->source;
  // Only "errno" stands directly before its number; for another source the word "error" is put
  // between, as in "(name error 5)".
  return ": " + cause.error->words + " (" + (source == "errno" ? source + " " : source + " error ") + number + ")";
}

struct FlagWords {
  std::uint32_t flag;
  std::string_view words;
};

// The order here is the order of the words in the text. A bit without an entry still shows in the
// hexadecimal value that secure_failure_words appends.
constexpr std::array<FlagWords, 8> kSecureFlagWords = {{
    {platform::winhttp::kSecureFlagInvalidCa, "the certificate's authority is not trusted"},
    {platform::winhttp::kSecureFlagCertCnInvalid, "the certificate names another host"},
    {platform::winhttp::kSecureFlagCertDateInvalid, "the certificate has expired or is not yet valid"},
    {platform::winhttp::kSecureFlagCertRevoked, "the certificate was revoked"},
    {platform::winhttp::kSecureFlagCertRevocationFailed, "the certificate's revocation could not be checked"},
    {platform::winhttp::kSecureFlagInvalidCert, "the certificate is not valid"},
    {platform::winhttp::kSecureFlagCertWrongUsage, "the certificate is not meant for a server"},
    {platform::winhttp::kSecureFlagSecurityChannelError, "the secure channel failed"},
}};

// Several bits can be set at once, so the words of each match are joined with commas.
std::string secure_failure_words(std::uint32_t flags) {
  std::string words;
  for (const FlagWords& entry : kSecureFlagWords) {
    if ((flags & entry.flag) == 0) continue;
    if (!words.empty()) words += ", ";
    words += entry.words;
  }
  // Reached for flags of zero as well as for bits the table does not know.
  if (words.empty()) words = "for reasons it did not name";
  // Room for "0x", eight digits and the terminating NUL: flags of 9 print as 0x00000009.
  std::array<char, 11> hex{};
  std::snprintf(hex.data(), hex.size(), "0x%08x", static_cast<unsigned>(flags));
  return words + " (secure-failure flags " + hex.data() + ")";
}

// Goes from the most specific knowledge to the least: a certificate verdict, then the
// secure-failure flags, then whatever because() can tell.
std::string describe_handshake(const Cause& cause) {
  if (cause.verify_result != 0) {
    std::string text = "the certificate of " + peer_or(cause, "the server") + " was refused: " + cause.verify_words +
                       " (verify result " + std::to_string(cause.verify_result) + ")";
    if (!cause.certificate_subject.empty()) text += ", subject " + cause.certificate_subject;
    return text;
  }
  if (cause.reason == Reason::SecureFailure) {
    return "the secure channel with " + peer_or(cause, "the server") +
           " was refused: " + secure_failure_words(cause.secure_failure_flags);
  }
  return "the TLS handshake with " + peer_or(cause, "the server") + " failed" + because(cause);
}

// A target beside the peer means that the peer is a proxy on the way to it. For a direct
// connection the result is empty and the sentence reads on unchanged.
std::string via_proxy(const Cause& cause) {
  return cause.target ? " (the proxy for " + authority(*cause.target) + ")" : std::string();
}

}  // namespace

std::string describe_cause(const Cause& cause) {
  switch (cause.step) {
    case Step::Resolve:
      if (!cause.peer) return "a name did not resolve" + because(cause);
      return "the name " + cause.peer->host + " did not resolve" + because(cause);
    case Step::Connect:
      // This reason is about the setting itself, so neither a peer nor an error is added.
      if (cause.reason == Reason::ProxyUnusable) return "the proxy setting names no HTTP proxy that can be used";
      return "connecting to " + peer_or(cause, "the server") + via_proxy(cause) + " failed" + because(cause);
    case Step::ProxyTunnel: {
      const std::string proxy = "the proxy " + peer_or(cause, "");
      const std::string server = cause.target ? authority(*cause.target) : std::string("the server");
      // The proxy did answer here, so its status line is the explanation and because() is not
      // asked.
      if (cause.reason == Reason::Refused) return proxy + " refused the tunnel to " + server + ": " + cause.status_line;
      if (cause.reason == Reason::ReplyInvalid)
        return proxy + " answered the tunnel to " + server + " with no HTTP reply";
      return "the tunnel through " + proxy + " to " + server + " failed" + because(cause);
    }
    case Step::TlsSetup: return "the TLS library could not be set up" + because(cause);
    case Step::TlsHandshake: return describe_handshake(cause);
    case Step::Upgrade:
      if (cause.reason == Reason::Refused) {
        return peer_or(cause, "the server") + " did not agree to the WebSocket upgrade: " + cause.status_line;
      }
      if (cause.reason == Reason::ReplyInvalid) return peer_or(cause, "the server") + " sent no valid HTTP reply";
      return "waiting for the reply of " + peer_or(cause, "the server") + " failed" + because(cause);
    case Step::Read: return "reading from " + peer_or(cause, "the server") + " failed" + because(cause);
    case Step::Write: return "writing to " + peer_or(cause, "the server") + " failed" + because(cause);
  }
  // Reached only by a step value that none of the cases above names.
  return "a step failed" + because(cause);
}

// For a failed connect the parts can combine to "12029 means: ...; connecting to example.org:443
// failed: Connection refused (errno 111)". Either part may be absent.
std::optional<std::string> explanation(const PushConnectionError& error) {
  std::string text;
  // The code is looked up only for kinds that set it; for the others it would describe an error
  // that never happened.
  if (carries_code(error.kind)) {
    if (const std::optional<std::string> words = platform::winhttp::error_words(error.code)) {
      text = std::to_string(error.code) + " means: " + *words;
    }
  }
  if (error.cause) {
    if (!text.empty()) text += "; ";
    text += describe_cause(*error.cause);
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace pushconnection
