// The platform's native form of paths and arguments, and its decoding for messages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/utf.h"

namespace platform {

// UTF-16 (possibly ill-formed) on Windows, bytes on POSIX.
using NativeString = std::filesystem::path::string_type;

[[nodiscard]] std::vector<common::TextUnit> decode_native(const NativeString& text);
[[nodiscard]] NativeString native_from_utf8(std::string_view text);

// Display form: the text with every piece that does not decode shown as U+FFFD.
[[nodiscard]] std::string display_form(const std::filesystem::path& path);
[[nodiscard]] std::string display_form(const NativeString& text);
// Quoted form (see common/quoted_form.h).
[[nodiscard]] std::string quoted_form(const std::filesystem::path& path);

}  // namespace platform
