// to_wide: UTF-8 to zero-terminated UTF-16 for WinHTTP.
#include "pushconnection/wide_string.h"

#include <algorithm>

#include "common/utf.h"

namespace pushconnection {

std::u16string to_wide(std::string_view text) {
  std::u16string wide = common::utf8_to_utf16(text);
  // Exactly these two units; they never occur inside a surrogate pair.
  std::erase_if(wide, [](char16_t unit) { return unit == u'\u2068' || unit == u'\u2069'; });
  wide.push_back(u'\0');
  return wide;
}

}  // namespace pushconnection
