// The JSON reader of the push exchange: one complete JSON text into a value tree.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string_view>

namespace pushconnection {

// The deepest nesting of arrays and objects that a text may have.
inline constexpr std::size_t kMaxJsonDepth = 127;

// What an escaped surrogate that forms no pair reads as by default.
inline constexpr char16_t kUnpairedSurrogateStandIn = u'\uFFFD';

// The value of `text` when it is exactly one JSON text (whitespace around it allowed), nested at
// most kMaxJsonDepth levels deep; nullopt otherwise. Of repeated member names the last counts.
// In strings and member names, each escaped surrogate that forms no pair reads as `unpaired`.
[[nodiscard]] std::optional<boost::json::value> parse_json(std::string_view text,
                                                           char16_t unpaired = kUnpairedSurrogateStandIn);

// The member `name` (exact, after unescaping) of `value` when `value` is an object that has it
// and the member is a string; nullopt otherwise.
[[nodiscard]] std::optional<std::string_view> string_member(const boost::json::value& value, std::string_view name);

}  // namespace pushconnection
