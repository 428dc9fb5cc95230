// The pause between two check cycles, from the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wendrel {

inline constexpr std::string_view kCheckIntervalVariable = "QZ_NOTIFICATION_HELPER_CONNECTION_CHECK_TIMEOUT_SECS";
inline constexpr std::uint64_t kDefaultCheckIntervalSeconds = 60;

// Seconds from the variable's value (nullopt: not set or not Unicode). An optional "+" and ASCII
// digits that fit in 64 bits and are not zero; anything else gives the default.
[[nodiscard]] std::uint64_t parse_check_interval_seconds(std::optional<std::string_view> value);

// The interval in milliseconds; seconds whose product with 1000 overflows give the default.
[[nodiscard]] std::uint64_t check_interval_milliseconds(std::optional<std::string_view> value);

}  // namespace wendrel
