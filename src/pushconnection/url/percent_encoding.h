// The percent-encode sets of the WHATWG URL Standard, percent-encoding and percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

[[nodiscard]] bool in_encode_set(char32_t c, EncodeSet set);
// Appends `c`, as its UTF-8 bytes each written %XX when `c` is in `set`, else as itself.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
void append_percent_encoded(std::string& out, std::u32string_view text, EncodeSet set);
// Turns every %XX (two hex digits) into its byte; other bytes pass unchanged.
[[nodiscard]] std::string percent_decode(std::string_view bytes);

}  // namespace url::detail
