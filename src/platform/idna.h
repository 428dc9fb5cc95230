// Domain to ASCII for the URL parser's host parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// UTS #46 processing with the options the WHATWG URL Standard names (CheckHyphens false,
// CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules = be_strict, Transitional_Processing
// false, VerifyDnsLength = be_strict). Input and output are UTF-8; failure carries nothing.
[[nodiscard]] std::expected<std::string, std::monostate> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace platform
