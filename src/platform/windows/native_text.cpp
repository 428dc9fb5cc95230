// Native text on Windows is UTF-16 that may hold unpaired surrogates.
#include "platform/native_text.h"

#include "common/quoted_form.h"

namespace platform {

// Converts between native strings and the program's text units or UTF-8, and builds the printable
// forms of strings and paths by decoding first, so that unpaired surrogates reach the formatter as
// units.
std::vector<common::TextUnit> decode_native(const NativeString& text) {
  return common::decode_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

NativeString native_from_utf8(std::string_view text) {
  const std::u16string wide = common::utf8_to_utf16(text);
  return NativeString(wide.begin(), wide.end());
}

std::string display_form(const NativeString& text) { return common::display_form(decode_native(text)); }

// A path takes the same route as a native string.
std::string display_form(const std::filesystem::path& path) { return display_form(path.native()); }

std::string quoted_form(const std::filesystem::path& path) { return common::quoted_form(decode_native(path.native())); }

}  // namespace platform
