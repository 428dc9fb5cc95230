// The pause between two check cycles, from the environment.
#include "main/check_interval.h"

#include <limits>

namespace wendrel {

std::uint64_t parse_check_interval_seconds(std::optional<std::string_view> value) {
  if (!value) return kDefaultCheckIntervalSeconds;
  std::string_view digits = *value;
  // Only one sign is removed: "++5" fails at the second plus, and "+" alone is caught as empty.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultCheckIntervalSeconds;
  std::uint64_t seconds = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultCheckIntervalSeconds;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a further 5 just fits the 64-bit maximum, while a 6 gives
    // the default.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefaultCheckIntervalSeconds;
    seconds = seconds * 10 + digit;
  }
  return seconds == 0 ? kDefaultCheckIntervalSeconds : seconds;
}

std::uint64_t check_interval_milliseconds(std::optional<std::string_view> value) {
  const std::uint64_t seconds = parse_check_interval_seconds(value);
  if (seconds > std::numeric_limits<std::uint64_t>::max() / 1000) return kDefaultCheckIntervalSeconds * 1000;
  return seconds * 1000;
}

}  // namespace wendrel
