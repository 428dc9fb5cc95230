// UTF-8 decoding and encoding for the URL parser, on the shared text helpers.
#include "pushconnection/url/code_points.h"

#include "common/utf.h"

namespace url::detail {

std::u32string to_code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (const common::TextUnit& unit : common::decode_utf8(utf8)) {
    out.push_back(unit.kind == common::TextUnit::Kind::CodePoint ? unit.value : common::kReplacementCharacter);
  }
  return out;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) common::append_utf8(out, c);
  return out;
}

}  // namespace url::detail
