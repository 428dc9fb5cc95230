// Property checks of the fuzz targets: a broken property is reported and aborts the process,
// which libFuzzer records as a crash together with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

// Writes "property broken: <what>" and the detail, then aborts.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

// The input as text, byte for byte.
[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Bytes shown with their non-printable ones as \xNN, for failure reports.
[[nodiscard]] std::string printable(std::string_view bytes);

}  // namespace fuzz
