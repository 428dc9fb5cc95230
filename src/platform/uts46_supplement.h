// UTS #46 data newer than the platform's IDNA implementation knows, and Punycode encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::uts46 {

// Applies the mapping changes of UTS #46 since Unicode 15.0 that the platform's tables lack:
// case pairs now mapped (U+1E9E to U+00DF, Georgian capitals to their small letters, ...),
// default-ignorable fillers now ignored, and five CJK compatibility ideographs now mapped.
[[nodiscard]] std::u32string apply_supplement(std::u32string_view domain);

// CJK unified ideographs assigned after Unicode 15.0 (extensions I and J): valid, left to right.
[[nodiscard]] bool is_newer_ideograph(char32_t c);

// Punycode (RFC 3492) of one label, without the "xn--" prefix; nullopt on overflow.
[[nodiscard]] std::optional<std::string> punycode_encode(std::u32string_view label);

}  // namespace platform::uts46
