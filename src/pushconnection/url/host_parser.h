// The host parser of the WHATWG URL Standard: domains, IPv4, IPv6 and opaque hosts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "pushconnection/url/url.h"

namespace url::detail {

// Parses a host and returns its serialization. `is_opaque` is true for non-special schemes.
[[nodiscard]] std::expected<std::string, ParseFailure> parse_host(std::u32string_view input, bool is_opaque);

// Domain to ASCII: UTS #46 processing, the empty result and forbidden domain code points refused.
[[nodiscard]] std::expected<std::string, ParseFailure> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace url::detail
