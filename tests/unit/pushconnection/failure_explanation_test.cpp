// The words for a failure's cause: each names what failed, where, and what was said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winhttp.h"
#include "pushconnection/failure_explanation.h"

namespace pushconnection {
namespace {

namespace wh = platform::winhttp;
using Cause = wh::FailureCause;
using Kind = PushConnectionError::Kind;

// Builds failure causes by hand, without a network, and checks the words made from them. A table
// drives describe_cause, naming for each cause the fragments that must and must not appear, so the
// rest of the wording stays free to change. Further tests check how explanation joins those words
// to an error code's own, when it returns nothing, and that a cause plays no part in comparing
// errors.
Cause make(Cause::Step step, Cause::Reason reason) {
  Cause cause;
  cause.step = step;
  cause.reason = reason;
  return cause;
}

// A case sets just the fields its failure would have; the others keep their defaults.
struct DescribeCase {
  const char* what;
  Cause cause;
  std::vector<std::string> says;   // each appears in the words
  std::vector<std::string> never;  // none appears
};

std::vector<DescribeCase> describe_cases() {
  std::vector<DescribeCase> cases;
  {
    Cause c = make(Cause::Step::Connect, Cause::Reason::Error);
    c.peer = Cause::Endpoint{"127.0.0.1", 9};
    c.error = Cause::Error{"errno", 111, "Connection refused"};
    cases.push_back({"refused", c, {"127.0.0.1:9", "Connection refused", "errno 111"}, {}});
  }
  {
    Cause c = make(Cause::Step::Connect, Cause::Reason::Error);
    // With a target set, the peer is the proxy and the target is the server behind it. The IPv6
    // address needs brackets to set it apart from the port.
    c.peer = Cause::Endpoint{"::1", 3128};
    c.target = Cause::Endpoint{"push.example", 443};
    c.error = Cause::Error{"errno", 111, "Connection refused"};
    cases.push_back({"refused proxy, IPv6", c, {"[::1]:3128", "proxy for push.example:443"}, {}});
  }
  {
    Cause c = make(Cause::Step::Resolve, Cause::Reason::Error);
    c.peer = Cause::Endpoint{"nothing.invalid", 443};
    c.error = Cause::Error{"resolver", 1, "Host not found (authoritative)"};
    // A name lookup does not involve the port, so the words must leave it out.
    cases.push_back({"name",
                     c,
                     {"nothing.invalid", "did not resolve", "Host not found (authoritative)", "resolver error 1"},
                     {"nothing.invalid:443"}});
  }
  {
    Cause c = make(Cause::Step::TlsHandshake, Cause::Reason::Error);
    c.peer = Cause::Endpoint{"localhost", 8443};
    // The verify result and its words must appear as well as the peer, because the general OpenSSL
    // error does not say what was wrong with the certificate.
    c.verify_result = 18;
    c.verify_words = "self-signed certificate";
    c.certificate_subject = "CN=localhost";
    c.error = Cause::Error{"OpenSSL", 167772294, "certificate verify failed"};
    cases.push_back({"certificate",
                     c,
                     {"certificate of localhost:8443 was refused", "self-signed certificate", "verify result 18",
                      "subject CN=localhost"},
                     {}});
  }
  {
    Cause c = make(Cause::Step::TlsHandshake, Cause::Reason::SecureFailure);
    // Two flags are set, 0x08 and 0x20, which combine to the 0x00000028 expected in the words. The
    // phrases for flags that are not set must stay out.
    c.secure_failure_flags = wh::kSecureFlagInvalidCa | wh::kSecureFlagCertDateInvalid;
    cases.push_back({"secure-failure flags",
                     c,
                     {"authority is not trusted", "expired or is not yet valid", "0x00000028"},
                     {"names another host", "revoked"}});
  }
  {
    Cause c = make(Cause::Step::ProxyTunnel, Cause::Reason::Refused);
    c.peer = Cause::Endpoint{"127.0.0.1", 3128};
    c.target = Cause::Endpoint{"localhost", 443};
    // The proxy's status line must be quoted as received, next to both the proxy and the server
    // the tunnel was meant for.
    c.status_line = "HTTP/1.1 403 Forbidden";
    cases.push_back(
        {"proxy refusal", c, {"proxy 127.0.0.1:3128", "tunnel to localhost:443", "HTTP/1.1 403 Forbidden"}, {}});
  }
  {
    Cause c = make(Cause::Step::Upgrade, Cause::Reason::Refused);
    c.peer = Cause::Endpoint{"127.0.0.1", 8080};
    c.status_line = "HTTP/1.1 404 Not Found";
    cases.push_back({"upgrade refusal", c, {"127.0.0.1:8080", "upgrade", "HTTP/1.1 404 Not Found"}, {}});
  }
  {
    Cause c = make(Cause::Step::Read, Cause::Reason::TimedOut);
    // Neither a peer nor an error is set, so the words rest on step and reason alone; a timeout
    // counts as a reason.
    cases.push_back({"read timeout", c, {"reading from the server", "timed out"}, {"no reason"}});
  }
  return cases;
}

TEST(DescribeCause, NamesTheStepThePeerAndWhatWasSaid) {
  for (const DescribeCase& c : describe_cases()) {
    SCOPED_TRACE(c.what);
    const std::string words = describe_cause(c.cause);
    // Both loops use EXPECT, so one run reports each missing or unwanted fragment together with
    // the full words.
    for (const std::string& part : c.says) EXPECT_NE(words.find(part), std::string::npos) << part << " in: " << words;
    for (const std::string& part : c.never) EXPECT_EQ(words.find(part), std::string::npos) << part << " in: " << words;
    // The explanation has to fit on one line.
    EXPECT_EQ(words.find('\n'), std::string::npos);
  }
}

TEST(Explanation, JoinsTheCodesWordsAndTheCause) {
  Cause cause = make(Cause::Step::Connect, Cause::Reason::Error);
  cause.peer = Cause::Endpoint{"127.0.0.1", 9};
  cause.error = Cause::Error{"errno", 111, "Connection refused"};
  const PushConnectionError error{Kind::WinHttpSendRequestFailed, wh::ERROR_WINHTTP_CANNOT_CONNECT, cause};
  const std::optional<std::string> words = explanation(error);
  ASSERT_TRUE(words.has_value());
  const std::optional<std::string> code_words = wh::error_words(wh::ERROR_WINHTTP_CANNOT_CONNECT);
  // Asserted before the dereference below, since error_words can return nothing for a code.
  ASSERT_TRUE(code_words.has_value());
  // The whole text is compared here, which fixes the order: number, the code's words, then the
  // cause. 12029 is the value of ERROR_WINHTTP_CANNOT_CONNECT.
  EXPECT_EQ(*words, "12029 means: " + *code_words + "; " + describe_cause(cause));
}

TEST(Explanation, NothingWithoutCodeOrCause) {
  // Kinds without a code say all there is in their line.
  for (const Kind kind : {Kind::InvalidUrl, Kind::InvalidScheme, Kind::InvalidUtf8, Kind::UnexpectedNull}) {
    EXPECT_FALSE(explanation(PushConnectionError{kind}).has_value()) << display_text(PushConnectionError{kind});
  }
  // A code the system has no words for, and no cause.
  EXPECT_FALSE(explanation(PushConnectionError{Kind::WinHttpSendRequestFailed, 4000000000u}).has_value());
  // A kind without a code still explains its cause.
  Cause cause = make(Cause::Step::Read, Cause::Reason::NotOpen);
  // The code is 0 here, so the cause alone must be enough to produce an explanation.
  EXPECT_TRUE(explanation(PushConnectionError{Kind::InvalidUtf8, 0, cause}).has_value());
}

TEST(PushConnectionErrorCause, EqualityIsKindAndCodeAlone) {
  Cause cause = make(Cause::Step::Read, Cause::Reason::TimedOut);
  // One side has a cause and the other has none, yet they must be equal, so code that compares
  // errors by kind and code is unaffected by the added detail.
  EXPECT_EQ((PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 12002, cause}),
            (PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 12002}));
  // The reverse check: the same kind and cause with codes 12002 and 12030 must differ.
  EXPECT_NE((PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 12002, cause}),
            (PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 12030, cause}));
}

}  // namespace
}  // namespace pushconnection
