// Upgrade and CONNECT requests and reply heads, on Beast's HTTP parser and serializer.
#include "platform/posix/winhttp_http.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace platform::winhttp::posix {
namespace http = boost::beast::http;
namespace {

// Writes the request heads for a WebSocket upgrade and a proxy CONNECT, and reads the heads that
// come back. The key from make_websocket_key goes into request_head, and the same key must later
// be given to accepts_upgrade, which recomputes the answer expected from the server. Between the
// two, parse_response_head is given the bytes received so far and says whether the head is
// incomplete, complete or invalid. No state is kept between calls, so the caller holds both the
// key and the bytes.
std::string base64(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For 16 input bytes the
  // buffer is 4 * 6 + 1 = 25 characters; 24 are reported as written, and the resize drops the NUL.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Folds only A to Z, so the result does not depend on the locale. Texts of different lengths are
// unequal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string serialize(const http::request<http::empty_body>& request) {
  std::ostringstream out;
  out << request;
  return std::move(out).str();
}

}  // namespace

std::string make_websocket_key() {
  std::array<unsigned char, 16> nonce{};
  // Without randomness the key and the frame masks would be guessable: a broken system.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) std::abort();
  return base64(nonce.data(), nonce.size());
}

// The key is hashed as its base64 text, not decoded first. The 20-byte digest becomes 28
// characters.
std::string websocket_accept(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input += kGuid;
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return base64(digest.data(), digest.size());
}

std::string request_head(std::string_view verb, std::string_view target, std::string_view host,
                         std::string_view user_agent, bool upgrade, std::string_view key) {
  http::request<http::empty_body> request;
  request.method_string(verb);
  request.target(target);
  // Beast writes the version as major * 10 + minor, so 11 is HTTP/1.1.
  request.version(11);
  request.set(http::field::host, host);
  // Without upgrade the key is ignored and the head is that of a plain request.
  if (upgrade) {
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, key);
    request.set(http::field::sec_websocket_version, "13");
  }
  if (!user_agent.empty()) request.set(http::field::user_agent, user_agent);
  return serialize(request);
}

std::string connect_head(std::string_view authority, std::string_view user_agent) {
  http::request<http::empty_body> request;
  request.method(http::verb::connect);
  // CONNECT names the server by authority instead of a path, so the same text serves as target and
  // as Host.
  request.target(authority);
  request.version(11);
  request.set(http::field::host, authority);
  if (!user_agent.empty()) request.set(http::field::user_agent, user_agent);
  return serialize(request);
}

HeadParse parse_response_head(std::span<const std::uint8_t> bytes) {
  http::response_parser<http::empty_body> parser;
  // Makes the parser stop at the end of the head, so that used counts head bytes only and the
  // first WebSocket frames or tunnel bytes behind it stay with the caller.
  parser.eager(false);
  // Larger than Beast's default of 8 KiB, as WinHTTP takes long heads too; still bounded.
  parser.header_limit(kResponseHeadLimit);
  boost::beast::error_code error;
  const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  HeadParse result;
  // Not a failure: the state stays Incomplete. The parser is local, so the next call must pass the
  // whole head again from its first byte, with more behind it.
  if (error == http::error::need_more) return result;
  // A head longer than the limit also ends here, which keeps a peer from making the caller buffer
  // without end.
  if (error || !parser.is_header_done()) {
    result.state = HeadParse::State::Invalid;
    return result;
  }
  const auto& message = parser.get();
  result.state = HeadParse::State::Complete;
  result.length = used;
  result.head.status = message.result_int();
  // The status line is cut from the raw bytes, which keeps it as the peer sent it.
  const auto head_text = std::string_view(reinterpret_cast<const char*>(bytes.data()), used);
  result.head.status_line = std::string(head_text.substr(0, head_text.find_first_of("\r\n")));
  // A field that is absent reads as empty text, which then fails the comparisons in
  // accepts_upgrade.
  result.head.upgrade = std::string(message[http::field::upgrade]);
  result.head.connection = std::string(message[http::field::connection]);
  result.head.accept = std::string(message[http::field::sec_websocket_accept]);
  result.head.has_extensions = message.count(http::field::sec_websocket_extensions) != 0;
  result.head.has_protocol = message.count(http::field::sec_websocket_protocol) != 0;
  return result;
}

bool accepts_upgrade(const ResponseHead& head, std::string_view key) {
  if (head.status != 101 || !equals_ignoring_case(head.upgrade, "websocket")) return false;
  // Connection is a comma-separated list, so "keep-alive, Upgrade" must pass as well; comparing
  // the whole value would refuse it.
  const http::token_list connection{head.connection};
  const bool names_upgrade = std::ranges::any_of(connection, [](auto token) {
    return equals_ignoring_case(std::string_view(token.data(), token.size()), "upgrade");
  });
  // The accept value is compared exactly, since case matters in base64, unlike in the header
  // tokens above.
  return names_upgrade && head.accept == websocket_accept(key) && !head.has_extensions && !head.has_protocol;
}

}  // namespace platform::winhttp::posix
