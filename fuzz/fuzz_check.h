// Property checks of the fuzz targets: a broken property is reported and aborts the process,
// which libFuzzer records as a crash together with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fuzz {

// Writes "property broken: <what>" and each of the byte strings that show the case, one a line
// with its non-printable bytes escaped, then aborts.
[[noreturn]] void fail(std::string_view what, std::initializer_list<std::string_view> details = {});

// The details are only looked at when the property is broken, so checks stay cheap in loops.
template <class... Details>
void check(bool holds, std::string_view what, const Details&... details) {
  if (!holds) fail(what, {std::string_view(details)...});
}

// The input as text, byte for byte.
[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An input of two parts: the text before the first `separator`, and the text after it (empty
// when the input holds none).
struct InputParts {
  std::string_view first;
  std::string_view second;
};

[[nodiscard]] inline InputParts split_input(std::string_view input, char separator) {
  const std::size_t split = input.find(separator);
  if (split == std::string_view::npos) return {input, {}};
  return {input.substr(0, split), input.substr(split + 1)};
}

}  // namespace fuzz
