// Host parsing: bracketed IPv6, opaque hosts, and domains through domain to ASCII and IPv4.
#include "pushconnection/url/host_parser.h"

#include "platform/idna.h"
#include "pushconnection/url/code_points.h"
#include "pushconnection/url/ipv4.h"
#include "pushconnection/url/ipv6.h"
#include "pushconnection/url/percent_encoding.h"

namespace url::detail {
namespace {

// Turns the host part of a URL into its serialized form, or a ParseFailure. parse_host picks the
// path: a leading bracket means IPv6, an opaque host is only checked and percent-encoded, and
// anything else is percent-decoded and passed through domain_to_ascii. A domain that then ends in
// a number must parse as IPv4. The two forbidden sets guard the opaque and the domain path
// respectively.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|': return true;
    default: return false;
  }
}

// Stricter than the host set because a domain is already percent-decoded here: "a%25b" arrives as
// "a%b" and is refused for the percent sign that is left. An opaque host may contain one.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

// An ASCII domain skips UTS #46 (non-strict): it is only lower-cased, "xn--" labels included,
// and then checked for forbidden domain code points like any other result.
bool is_ascii(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

std::expected<std::string, ParseFailure> parse_opaque_host(std::u32string_view input) {
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::unexpected(ParseFailure{});
  }
  std::string out;
  append_percent_encoded(out, input, EncodeSet::C0Control);
  return out;
}

}  // namespace

std::expected<std::string, ParseFailure> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    result.reserve(domain.size());
    for (char c : domain) result.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
  } else {
    auto converted = platform::domain_to_ascii(domain, be_strict);
    if (!converted) return std::unexpected(ParseFailure{});
    result = std::move(*converted);
  }
  // Both branches meet here, so a converted name gets the same checks as a lower-cased one,
  // including for forbidden characters that appear only after conversion.
  if (result.empty()) return std::unexpected(ParseFailure{});
  for (char32_t c : to_code_points(result)) {
    if (is_forbidden_domain_code_point(c)) return std::unexpected(ParseFailure{});
  }
  return result;
}

std::expected<std::string, ParseFailure> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == U'[') {
    if (input.back() != U']' || input.size() < 2) return std::unexpected(ParseFailure{});
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoding can yield bytes that are not UTF-8, such as from "%FF". The trip through code points
  // turns those into U+FFFD, so that domain_to_ascii gets well-formed UTF-8.
  const std::string domain = to_utf8(to_code_points(percent_decode(to_utf8(input))));
  auto ascii_domain = domain_to_ascii(domain, false);
  if (!ascii_domain) return std::unexpected(ascii_domain.error());
  // Tested after decoding, so "%31.2" is seen as "1.2" and becomes 1.0.0.2. There is no way back
  // to a domain from here: "a.1" fails.
  if (ends_in_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::unexpected(address.error());
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace url::detail
