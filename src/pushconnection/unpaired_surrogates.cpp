// replace_unpaired_surrogate_escapes: one pass over the text that follows strings and escapes.
#include "pushconnection/unpaired_surrogates.h"

namespace pushconnection {
namespace {

constexpr std::size_t kEscapeLength = 6;  // \uXXXX

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape that begins at `at`, or nullopt when none begins there.
std::optional<char16_t> escape_at(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < kEscapeLength || text[at] != '\\' || text[at + 1] != 'u') {
    return std::nullopt;
  }
  unsigned value = 0;
  for (std::size_t i = 2; i < kEscapeLength; ++i) {
    const int digit = hex_digit(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<char16_t>(value);
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string escape_of(char16_t unit) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string escape = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) escape += hex[(unit >> shift) & 0xF];
  return escape;
}

}  // namespace

std::optional<std::string> replace_unpaired_surrogate_escapes(std::string_view text, char16_t stand_in) {
  std::optional<std::string> replaced;  // a copy of the text from the first replacement on
  const std::string replacement = escape_of(stand_in);
  bool in_string = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      ++at;
      continue;
    }
    const std::optional<char16_t> unit = escape_at(text, at);
    if (!unit) {
      // A one-character escape such as \\ or \", or a malformed one that the reader refuses.
      at += 2;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<char16_t> next = escape_at(text, at + kEscapeLength);
      if (next && is_low_surrogate(*next)) {
        at += 2 * kEscapeLength;
        continue;
      }
    } else if (!is_low_surrogate(*unit)) {
      at += kEscapeLength;
      continue;
    }
    if (!replaced) replaced.emplace(text);
    replaced->replace(at, kEscapeLength, replacement);
    at += kEscapeLength;
  }
  return replaced;
}

}  // namespace pushconnection
