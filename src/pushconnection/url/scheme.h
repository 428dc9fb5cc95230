// The special schemes of the WHATWG URL Standard and their default ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace url::detail {

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme; none for "file" and for every other scheme.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace url::detail
