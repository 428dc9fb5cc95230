// The two forms in which messages show a path: the display form and the quoted form.
#include "common/quoted_form.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace common {
namespace {

// Renders decoded text units for messages: one form converts them straight to UTF-8, the other
// puts them between double quotes and picks each escape by the unit's kind, then by character,
// then by a search in a range table.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The entries must be sorted and must not overlap, since the lookup tests a single range.
constexpr CodePointRange kEscapedRanges[] = {
#include "common/escape_table.inc"
};

void append_hex_escape(std::string& out, const char* format, unsigned value) {
  std::array<char, 16> buffer{};
  const int length = std::snprintf(buffer.data(), buffer.size(), format, value);
  out.append(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

bool needs_unicode_escape(char32_t code_point) {
  // Finds the first range that starts after the code point, so only the one before it can hold it.
  // With ranges 10-20 and 30-40, 25 finds 30-40, steps back to 10-20 and is past its end.
  const auto* it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), code_point,
                                    [](char32_t cp, const CodePointRange& range) { return cp < range.first; });
  if (it == std::begin(kEscapedRanges)) return false;
  return code_point <= std::prev(it)->last;
}

std::string display_form(const std::vector<TextUnit>& units) { return to_utf8_lossy(units); }

std::string quoted_form(const std::vector<TextUnit>& units) {
  std::string out = "\"";
  for (const TextUnit& unit : units) {
    // Kinds that are not characters are handled before the switch, which would read their values
    // as code points: byte 0xFF gives \xff.
    if (unit.kind == TextUnit::Kind::InvalidByte) {
      append_hex_escape(out, "\\x%02x", static_cast<unsigned>(unit.value));
      continue;
    }
    if (unit.kind == TextUnit::Kind::UnpairedSurrogate) {
      append_hex_escape(out, "\\u{%x}", static_cast<unsigned>(unit.value));
      continue;
    }
    switch (unit.value) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\'': out += "\\'"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (needs_unicode_escape(unit.value)) {
          append_hex_escape(out, "\\u{%x}", static_cast<unsigned>(unit.value));
        } else {
          append_utf8(out, unit.value);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace common
