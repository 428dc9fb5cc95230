// UTF-8 and UTF-16 conversions shared by every part of the program.
#include "common/utf.h"

namespace common {
namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, 0 when there is none.
std::size_t valid_sequence_length(std::string_view bytes, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Reads the first byte without a size test, so `bytes` must not be empty; the decoding loops
  // check empty() before each call.
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms and F5 and above only values past U+10FFFF, so these
  // leads, like a stray continuation byte, fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the test also keeps byte(i) in range
  // below.
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  // The minimum turns away overlong forms, such as E0 80 80, which gives 0 where 0x800 is the
  // least. ED A0 80 gives 0xD800, a surrogate, which UTF-8 must not encode.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t code_point = 0;
    const std::size_t length = valid_sequence_length(bytes, code_point);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::vector<TextUnit> decode_utf8(std::string_view bytes) {
  std::vector<TextUnit> units;
  // No unit takes less than one byte, so this capacity is enough for the whole loop.
  units.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code_point = 0;
    const std::size_t length = valid_sequence_length(bytes, code_point);
    if (length == 0) {
      units.push_back({TextUnit::Kind::InvalidByte, static_cast<unsigned char>(bytes.front())});
      // Dropping a single byte lets decoding resume at the very next one: E2 41 gives an
      // InvalidByte and then the letter A, which a longer skip would lose.
      bytes.remove_prefix(1);
    } else {
      units.push_back({TextUnit::Kind::CodePoint, code_point});
      bytes.remove_prefix(length);
    }
  }
  return units;
}

std::vector<TextUnit> decode_utf16(std::u16string_view text) {
  std::vector<TextUnit> units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high surrogate pairs only with a low one directly after it; otherwise it is reported alone
    // and the next unit is judged on its own.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const char32_t value =
          0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      units.push_back({TextUnit::Kind::CodePoint, value});
      // Steps over the low half, which would otherwise be reported as unpaired.
      ++i;
    } else if (high || low) {
      units.push_back({TextUnit::Kind::UnpairedSurrogate, unit});
    } else {
      units.push_back({TextUnit::Kind::CodePoint, unit});
    }
  }
  return units;
}

// Does not check `cp`: a surrogate or a value above U+10FFFF would be written as malformed UTF-8,
// so callers must pass a real code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8_lossy(const std::vector<TextUnit>& units) {
  std::string out;
  out.reserve(units.size());
  for (const TextUnit& unit : units) {
    // The value of a unit that does not decode must not be written: byte 0xFF would turn into the
    // character U+00FF.
    append_utf8(out, unit.kind == TextUnit::Kind::CodePoint ? unit.value : kReplacementCharacter);
  }
  return out;
}

std::u32string utf8_to_code_points_lossy(std::string_view text) {
  std::u32string out;
  for (const TextUnit& unit : decode_utf8(text)) {
    out.push_back(unit.kind == TextUnit::Kind::CodePoint ? unit.value : kReplacementCharacter);
  }
  return out;
}

std::string code_points_to_utf8(std::u32string_view code_points) {
  std::string out;
  for (const char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

std::string utf8_lossy(std::string_view bytes) { return to_utf8_lossy(decode_utf8(bytes)); }

std::string utf16_to_utf8_lossy(std::u16string_view units) { return to_utf8_lossy(decode_utf16(units)); }

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  const std::vector<TextUnit> units = decode_utf16(text);
  for (const TextUnit& unit : units) {
    if (unit.kind != TextUnit::Kind::CodePoint) return std::nullopt;
  }
  // Only code points are left here, so the lossy conversion replaces nothing.
  return to_utf8_lossy(units);
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes: four bytes become two units, an invalid
  // byte one.
  out.reserve(text.size());
  for (const TextUnit& unit : decode_utf8(text)) {
    const char32_t cp = unit.kind == TextUnit::Kind::CodePoint ? unit.value : kReplacementCharacter;
    if (cp >= 0x10000) {
      // The reverse of the sum in decode_utf16: 0x1F600 less 0x10000 is 0xF600, which splits into
      // 0x3D and 0x200, giving D83D DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace common
