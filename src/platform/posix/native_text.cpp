// Native text on POSIX is bytes; invalid UTF-8 is shown as U+FFFD or \xNN.
#include "platform/native_text.h"

#include "common/quoted_form.h"

namespace platform {

std::vector<common::TextUnit> decode_native(const NativeString& text) { return common::decode_utf8(text); }

NativeString native_from_utf8(std::string_view text) { return NativeString(text); }

std::string display_form(const NativeString& text) { return common::display_form(decode_native(text)); }

std::string display_form(const std::filesystem::path& path) { return display_form(path.native()); }

std::string quoted_form(const std::filesystem::path& path) { return common::quoted_form(decode_native(path.native())); }

}  // namespace platform
