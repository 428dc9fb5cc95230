// The IPv4 parser and serializer of the WHATWG URL Standard's host parser.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pushconnection/url/url.h"

namespace url::detail {

// True when the last dot-separated part (a trailing empty part aside) is a number, which makes
// the host an IPv4 address or no valid host at all.
[[nodiscard]] bool ends_in_number(std::string_view ascii_domain);
// Parses decimal, octal (leading 0) and hexadecimal (0x) parts, one to four of them.
[[nodiscard]] std::expected<std::uint32_t, ParseFailure> parse_ipv4(std::string_view ascii_domain);
[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);

}  // namespace url::detail
