// to_wide: UTF-16 units without U+2068 and U+2069, then one zero unit.
#include "pushconnection/wide_string.h"

#include <gtest/gtest.h>

namespace pushconnection {
namespace {

struct WideCase {
  std::string text;
  std::u16string units;  // including the zero unit
};

// Shown by its text in test listings.
void PrintTo(const WideCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ToWide : public ::testing::TestWithParam<WideCase> {};

TEST_P(ToWide, Units) {
  const std::u16string wide = to_wide(GetParam().text);
  EXPECT_EQ(wide, GetParam().units);
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(wide.back(), u'\0');
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Texts, ToWide,
    ::testing::Values(WideCase{"", u"\0"s}, WideCase{"abc", u"abc\0"s}, WideCase{"a\u2068b\u2069c", u"abc\0"s},
                      WideCase{"\u2068\u2069", u"\0"s}, WideCase{"a\u2066b\u2067c", u"a\u2066b\u2067c\0"s},
                      WideCase{"\u2067\u206A\u2070", u"\u2067\u206A\u2070\0"s},
                      WideCase{"Corvane background notification", u"Corvane background notification\0"s},
                      WideCase{"caf\u00e9", u"caf\u00e9\0"s}, WideCase{"\U0001F980x", u"\xD83E\xDD80x\0"s},
                      WideCase{"/ws?x=1#top", u"/ws?x=1#top\0"s}));

}  // namespace
}  // namespace pushconnection
