// The extended-length form of a full Windows path (\\?\C:\..., \\?\UNC\server\share\...), which
// the file calls take at any length and without normalising it again.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `full_path`, a path that the system has already made full (drive or UNC, with "." and ".."
// resolved and trailing blanks and dots dealt with), in the extended-length form. What cannot
// take the form comes back unchanged: a path that has it already or is a device path (\\.\),
// a relative, drive-relative ("C:x") or rooted ("\x") path, a path with "/" separators or a "."
// or ".." part (the form would make those literal names), and an empty one.
[[nodiscard]] std::u16string extended_length_form(std::u16string_view full_path);

// The ordinary form of an extended-length path (\\?\C:\x is C:\x, \\?\UNC\server\share is
// \\server\share), for the calls that take no other; any other path comes back unchanged.
[[nodiscard]] std::u16string without_extended_length_prefix(std::u16string_view path);

}  // namespace common
