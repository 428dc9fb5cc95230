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

// A JSON text as parse_json reads it, and whether the value of one top-level member held an
// escaped surrogate that forms no pair, and so reads as the stand-in there.
struct JsonWithMember {
  boost::json::value value;
  bool unpaired_in_member = false;
};

// parse_json, telling also whether the value of the top-level member named `member` (printable
// ASCII; the last of that name) held an escaped surrogate without a partner.
[[nodiscard]] std::optional<JsonWithMember> parse_json_watching(std::string_view text, std::string_view member,
                                                                char16_t unpaired = kUnpairedSurrogateStandIn);

// The member `name` (exact, after unescaping) of `value` when `value` is an object that has it
// and the member is a string; nullopt otherwise.
[[nodiscard]] std::optional<std::string_view> string_member(const boost::json::value& value, std::string_view name);

}  // namespace pushconnection
