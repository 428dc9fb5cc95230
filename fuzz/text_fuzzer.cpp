// UTF-8 and UTF-16 conversions and the display and quoted forms of paths.
//
// The input is taken both as bytes (UTF-8 or not) and as UTF-16 units (pairs of bytes, well
// formed or not). Properties: decoding keeps every byte or unit, so encoding the units again
// gives the input back; the lossy forms are always valid UTF-8; strict conversions succeed
// exactly for well-formed input and round-trip it; the quoted form holds no control character
// and reads back to exactly the decoded units.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/quoted_form.h"
#include "common/utf.h"
#include "fuzz_check.h"
#include "platform/native_text.h"

namespace {

using common::TextUnit;
using Kind = common::TextUnit::Kind;

// The scan stops at the first match. Empty text has no unit of any kind, so the callers expect it
// to count as well formed.
bool has_kind(const std::vector<TextUnit>& units, Kind kind) {
  for (const TextUnit& unit : units) {
    if (unit.kind == kind) return true;
  }
  return false;
}

// Inverse of decode_utf8 for the round trip in check_utf8. It works from the units alone, so a
// byte that the decoder dropped, merged or replaced shows up as a difference from the input.
std::string encode_utf8_units(const std::vector<TextUnit>& units) {
  std::string out;
  for (const TextUnit& unit : units) {
    // An invalid byte goes back as the single byte it was. Passing 0xFF to append_utf8 would
    // instead write U+00FF as the two bytes C3 BF.
    if (unit.kind == Kind::InvalidByte) {
      out += static_cast<char>(unit.value);
    } else {
      fuzz::check(unit.kind == Kind::CodePoint, "UTF-8 decoding gave an unpaired surrogate");
      common::append_utf8(out, unit.value);
    }
  }
  return out;
}

// Inverse of decode_utf16 for check_utf16. Unpaired surrogates are written back as they came, so
// ill-formed text has to survive the round trip too.
std::u16string encode_utf16_units(const std::vector<TextUnit>& units) {
  std::u16string out;
  for (const TextUnit& unit : units) {
    fuzz::check(unit.kind != Kind::InvalidByte, "UTF-16 decoding gave an invalid byte");
    const char32_t value = unit.value;
    if (unit.kind == Kind::UnpairedSurrogate) {
      fuzz::check(value >= 0xD800 && value <= 0xDFFF, "an unpaired surrogate outside D800-DFFF");
      out += static_cast<char16_t>(value);
    } else if (value >= 0x10000) {
      // Splits a code point above U+FFFF into a surrogate pair. For U+1F600 the offset is 0xF600:
      // its upper bits give 0x3D and so D83D, its low ten bits give 0x200 and so DE00.
      out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(value);
    }
  }
  return out;
}

// Upper-case digits are refused on purpose of the grammar: unquote takes just one spelling of an
// escape, so a form written with \xFF would not read back.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Reads a quoted form back into its units; nullopt when it is not one.
std::optional<std::vector<TextUnit>> unquote(std::string_view quoted) {
  // The size test also covers a lone quote character, which would otherwise serve as both the
  // opening and the closing quote.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::vector<TextUnit> units;
  for (const TextUnit& unit : common::decode_utf8(body)) {
    // Raw pieces are handled below; the decoded form only serves to step over code points.
    if (unit.kind != Kind::CodePoint) return std::nullopt;
  }
  // Nothing is replaced in this lossy conversion, because the loop above has already returned for
  // a body with an invalid byte. Without that loop, a stray byte would pass as a genuine U+FFFD.
  const std::u32string code_points = common::utf8_to_code_points_lossy(body);
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    if (c == U'"') return std::nullopt;  // an unescaped quote cannot be inside
    if (c != U'\\') {
      // What the form escapes never stands raw.
      if (c == U'\'' || c < 0x20 || common::needs_unicode_escape(c)) return std::nullopt;
      units.push_back({Kind::CodePoint, c});
      continue;
    }
    // A backslash at the end of the body has escaped nothing but the closing quote: the three
    // characters "\" leave a body of one backslash and are refused here.
    if (++i == code_points.size()) return std::nullopt;
    // Each continue belongs to the for loop, not to the switch. Its ++i then steps past the last
    // character of the escape, so a case that reads further must leave i on that character.
    switch (code_points[i]) {
      case U'\\': units.push_back({Kind::CodePoint, U'\\'}); continue;
      case U'"': units.push_back({Kind::CodePoint, U'"'}); continue;
      case U'\'': units.push_back({Kind::CodePoint, U'\''}); continue;
      case U't': units.push_back({Kind::CodePoint, U'\t'}); continue;
      case U'r': units.push_back({Kind::CodePoint, U'\r'}); continue;
      case U'n': units.push_back({Kind::CodePoint, U'\n'}); continue;
      // Takes exactly one digit, so \01 reads as NUL followed by an ordinary 1.
      case U'0': units.push_back({Kind::CodePoint, U'\0'}); continue;
      case U'x': {
        if (i + 2 >= code_points.size() || !is_hex(static_cast<char>(code_points[i + 1])) ||
            !is_hex(static_cast<char>(code_points[i + 2]))) {
          return std::nullopt;
        }
        const std::string hex{static_cast<char>(code_points[i + 1]), static_cast<char>(code_points[i + 2])};
        // The unit is an InvalidByte whatever its value. A form that wrote a real character this
        // way would therefore read back with the wrong kind and fail in same_units.
        units.push_back({Kind::InvalidByte, static_cast<char32_t>(std::stoul(hex, nullptr, 16))});
        i += 2;
        continue;
      }
      case U'u': {
        if (i + 1 >= code_points.size() || code_points[i + 1] != U'{') return std::nullopt;
        std::string hex;
        std::size_t j = i + 2;
        for (; j < code_points.size() && code_points[j] != U'}'; ++j) {
          // The range test comes first so that the narrowing to char loses nothing. The limit of
          // six digits keeps the value at or below 0xFFFFFF, which stoul can always hold.
          if (code_points[j] > 0x7F || !is_hex(static_cast<char>(code_points[j])) || hex.size() == 6) {
            return std::nullopt;
          }
          hex += static_cast<char>(code_points[j]);
        }
        if (j == code_points.size() || hex.empty()) return std::nullopt;
        const auto value = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        if (!surrogate && !common::needs_unicode_escape(value)) return std::nullopt;  // would be written raw
        units.push_back({surrogate ? Kind::UnpairedSurrogate : Kind::CodePoint, value});
        i = j;
        continue;
      }
      default: return std::nullopt;
    }
  }
  return units;
}

// The kind counts as much as the value: an invalid byte 0xE9 and the code point U+00E9 share a
// number but are different text.
bool same_units(const std::vector<TextUnit>& a, const std::vector<TextUnit>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].value != b[i].value) return false;
  }
  return true;
}

// Shared by the UTF-8 and UTF-16 checks, so units of all three kinds pass through it. The input is
// used only in reports.
void check_forms(const std::vector<TextUnit>& units, std::string_view input) {
  const std::string shown = common::display_form(units);
  fuzz::check(common::is_valid_utf8(shown), "the display form is not valid UTF-8", input);
  fuzz::check(shown == common::to_utf8_lossy(units), "the display form is not the lossy text");

  const std::string quoted = common::quoted_form(units);
  fuzz::check(common::is_valid_utf8(quoted), "the quoted form is not valid UTF-8", quoted);
  // Looks at code points, not bytes, because the bytes 80 to 9F also occur inside ordinary
  // characters: U+00C0 is C3 80, while the control U+0080 is C2 80.
  for (const TextUnit& unit : common::decode_utf8(quoted)) {
    const char32_t c = unit.value;
    fuzz::check(!(c < 0x20 || (c >= 0x7F && c <= 0x9F)), "the quoted form holds a raw control character", quoted);
  }
  const std::optional<std::vector<TextUnit>> back = unquote(quoted);
  fuzz::check(back.has_value(), "the quoted form does not read back", quoted);
  // Compares with the units and not with the lossy text, so the quoted form must keep an invalid
  // byte apart from a real U+FFFD. Reading *back relies on the preceding check not returning on
  // failure.
  fuzz::check(same_units(*back, units), "the quoted form reads back to other units", quoted);
}

void check_utf8(std::string_view bytes) {
  const std::vector<TextUnit> units = common::decode_utf8(bytes);
  fuzz::check(encode_utf8_units(units) == bytes, "UTF-8 decoding lost or changed bytes", bytes);
  const bool valid = common::is_valid_utf8(bytes);
  // The round trip alone would accept a decoder that marks every byte as invalid. This ties the
  // kinds to the validity test.
  fuzz::check(valid == !has_kind(units, Kind::InvalidByte), "is_valid_utf8 disagrees with the decoding", bytes);

  const std::string lossy = common::utf8_lossy(bytes);
  fuzz::check(common::is_valid_utf8(lossy), "the lossy UTF-8 text is not valid UTF-8", bytes);
  fuzz::check(common::utf8_lossy(lossy) == lossy, "lossy decoding of valid text changes it", bytes);
  // Works in both directions: valid text must stay as it is, even if it already holds U+FFFD, and
  // invalid text must change.
  fuzz::check(valid == (lossy == bytes), "lossy decoding changes exactly the invalid text", bytes);
  fuzz::check(common::code_points_to_utf8(common::utf8_to_code_points_lossy(bytes)) == lossy,
              "the code points of the text are not those of its lossy form", bytes);

  const std::u16string wide = common::utf8_to_utf16(bytes);
  const std::optional<std::string> narrow = common::utf16_to_utf8(wide);
  // Holds for invalid input as well, since the replacement character is not a surrogate.
  fuzz::check(narrow.has_value(), "UTF-16 made from UTF-8 holds an unpaired surrogate", bytes);
  fuzz::check(*narrow == lossy, "UTF-8 to UTF-16 and back is not the lossy text", bytes);

  check_forms(units, bytes);

  // On this platform a path is its bytes: the forms of a path are those of its decoded bytes.
  const std::filesystem::path path(platform::native_from_utf8(bytes));
  fuzz::check(path.native() == bytes, "a native path does not keep its bytes", bytes);
  fuzz::check(platform::display_form(path) == common::display_form(units), "the display form of a path differs");
  fuzz::check(platform::quoted_form(path) == common::quoted_form(units), "the quoted form of a path differs");
}

void check_utf16(std::u16string_view text, std::string_view input) {
  const std::vector<TextUnit> units = common::decode_utf16(text);
  fuzz::check(encode_utf16_units(units) == text, "UTF-16 decoding lost or changed units", input);

  const std::string lossy = common::utf16_to_utf8_lossy(text);
  fuzz::check(common::is_valid_utf8(lossy), "the lossy UTF-8 of UTF-16 is not valid UTF-8", input);
  const std::optional<std::string> strict = common::utf16_to_utf8(text);
  fuzz::check(strict.has_value() == !has_kind(units, Kind::UnpairedSurrogate),
              "the strict conversion fails other than for an unpaired surrogate", input);
  // Only well-formed text can make this round trip; the lossy form has already replaced an
  // unpaired surrogate.
  if (strict) {
    fuzz::check(*strict == lossy, "the strict and the lossy conversion differ", input);
    fuzz::check(common::utf8_to_utf16(*strict) == text, "UTF-16 to UTF-8 and back changes it", input);
  }
  check_forms(units, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  check_utf8(bytes);
  std::u16string text;
  // Low byte first: 3D D8 becomes the unit D83D. An odd last byte is left out, and writing the
  // bound as i + 1 avoids the wraparound that size - 1 would have on empty input.
  for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  check_utf16(text, bytes);
  return 0;
}
