// Percent-encode sets, UTF-8 percent-encoding and percent-decoding.
#include "pushconnection/url/percent_encoding.h"

#include "common/utf.h"
#include "pushconnection/url/code_points.h"

namespace url::detail {
namespace {

// Everything above 0x7E is in, so DEL and all non-ASCII are too. Each case of in_encode_set builds
// on this set, which is why a code point outside the chosen set fits one char.
bool in_c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }

bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
}

bool in_path_set(char32_t c) {
  return in_query_set(c) || c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}';
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return in_c0_control_set(c);
    case EncodeSet::Fragment:
      return in_c0_control_set(c) || c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    case EncodeSet::Query: return in_query_set(c);
    case EncodeSet::SpecialQuery: return in_query_set(c) || c == U'\'';
    case EncodeSet::Path: return in_path_set(c);
    case EncodeSet::Userinfo:
      return in_path_set(c) || c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' ||
             (c >= U'[' && c <= U'^') || c == U'|';
  }
  return true;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  // '%' is in none of the sets, so an escape already present in the text, such as "%2F", passes
  // through and is not escaped twice.
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));  // not in any set means printable ASCII
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  // One code point can give several escapes: U+00E9 becomes the bytes C3 A9 and is written
  // "%C3%A9".
  common::append_utf8(bytes, c);
  for (char byte : bytes) {
    // char may be signed; without the cast a byte such as 0xC3 would shift to a negative index
    // into kHex.
    const auto b = static_cast<unsigned char>(byte);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

void append_percent_encoded(std::string& out, std::u32string_view text, EncodeSet set) {
  for (char32_t c : text) append_percent_encoded(out, c, set);
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Both digits must exist: in "a%4" the '%' at index 1 fails the bounds test and is copied as
    // it is.
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      // The decoded byte is not looked at again, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace url::detail
