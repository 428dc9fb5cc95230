// UTF-8 and UTF-16 conversions shared by every part of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One element of a decoded native text: a code point, or a piece that does not decode (an
// invalid UTF-8 byte or an unpaired UTF-16 surrogate), kept so that it can be shown exactly.
struct TextUnit {
  enum class Kind : std::uint8_t { CodePoint, InvalidByte, UnpairedSurrogate };
  Kind kind;
  char32_t value;
};

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, turning each byte that does not start a valid sequence into an InvalidByte.
[[nodiscard]] std::vector<TextUnit> decode_utf8(std::string_view bytes);
// Decodes UTF-16, turning each unpaired surrogate into an UnpairedSurrogate.
[[nodiscard]] std::vector<TextUnit> decode_utf16(std::u16string_view text);

// Text with every unit that does not decode replaced by U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(const std::vector<TextUnit>& units);
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);
[[nodiscard]] std::string utf16_to_utf8_lossy(std::u16string_view units);
// Strict form: nullopt when an unpaired surrogate is present.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-8 (assumed valid; invalid bytes become U+FFFD) to UTF-16.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// The code points of UTF-8 text, each undecodable byte as U+FFFD; and back.
[[nodiscard]] std::u32string utf8_to_code_points_lossy(std::string_view text);
[[nodiscard]] std::string code_points_to_utf8(std::u32string_view code_points);

}  // namespace common
