// A number that is the whole of a text, as the kernel's lists and our own file names give them.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

namespace platform::posix {

// Parses all of `text` as a number in `base`; false for an empty text, any other character or a
// value that does not fit in T.
template <class T>
[[nodiscard]] bool parse_whole_number(std::string_view text, int base, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace platform::posix
