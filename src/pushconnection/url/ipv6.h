// The IPv6 parser and serializer of the WHATWG URL Standard's host parser.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pushconnection/url/url.h"

namespace url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses the text between the brackets: hex pieces, one "::" compression, a dotted IPv4 tail.
[[nodiscard]] std::expected<Ipv6Address, ParseFailure> parse_ipv6(std::u32string_view input);
// Lower-case hex pieces, the first longest run of two or more zero pieces compressed, in brackets.
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace url::detail
