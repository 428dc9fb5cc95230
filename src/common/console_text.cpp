// escape_control_characters: server text made safe to print as one console line.
#include "common/console_text.h"

namespace common {
namespace {

// Makes one pass over the bytes: a switch takes the controls that have short escapes, then range
// tests send the other controls to the helper, whose fixed two leading zeros suffice because no
// value above 0x9F reaches it.
void append_unicode_escape(std::string& out, unsigned value) {
  constexpr std::string_view hex = "0123456789abcdef";
  out += "\\u00";
  out += hex[(value >> 4) & 0x0F];
  out += hex[value & 0x0F];
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass the
    // test below for values under 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_unicode_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, encoded as C2 80 to C2 9F.
      append_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace common
