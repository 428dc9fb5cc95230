// The check interval taken from the environment variable's value.
#include <gtest/gtest.h>

#include "main/check_interval.h"

namespace {

TEST(CheckInterval, ValuesAndTheirMilliseconds) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t milliseconds;
  };
  const Case cases[] = {
      {std::nullopt, 60000},
      {"30", 30000},
      {"+30", 30000},
      {"007", 7000},
      {"1", 1000},
      {"0", 60000},
      {"+000", 60000},
      {"-5", 60000},
      {"3.5", 60000},
      {"30s", 60000},
      {" 30", 60000},
      {"30 ", 60000},
      {"30\n", 60000},
      {"", 60000},
      {"+", 60000},
      {"-", 60000},
      {"++30", 60000},
      {"18446744073709551616", 60000},  // one above the 64-bit maximum
      {"18446744073709551615", 60000},  // fits, but its milliseconds do not
      {"18446744073709551", 18446744073709551000ULL},
      {"\xD9\xA3", 60000},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wendrel::check_interval_milliseconds(c.value), c.milliseconds)
        << (c.value ? std::string(*c.value) : std::string("<unset>"));
  }
}

TEST(CheckInterval, SecondsKeepTheFullRange) {
  EXPECT_EQ(wendrel::parse_check_interval_seconds("18446744073709551615"), 18446744073709551615ULL);
}

}  // namespace
