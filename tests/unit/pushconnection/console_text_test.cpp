// escape_control_characters: server text as one safe console line.
#include "common/console_text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

using namespace std::string_literals;

struct EscapeCase {
  std::string text;
  std::string shown;
};

// Shown by its text in test listings.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class EscapeControls : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControls, Shown) { EXPECT_EQ(escape_control_characters(GetParam().text), GetParam().shown); }

// Raw strings on the expected side hold a literal backslash and letter, so a real newline must
// come out as the two characters \n. Existing backslashes are not doubled, which keeps the JSON
// case unchanged. The s suffix is needed for the NUL case, since a plain literal would end at the
// NUL. U+0080, U+0085 and U+009B are two bytes each in UTF-8 and are escaped as one character,
// while U+00A0 just past that range stays, as does a lone lead byte at the end.
INSTANTIATE_TEST_SUITE_P(Texts, EscapeControls,
                         ::testing::Values(EscapeCase{"", ""},
                                           EscapeCase{R"({"messageType":"hello","uaid":"a\nb","status":200})",
                                                      R"({"messageType":"hello","uaid":"a\nb","status":200})"},
                                           EscapeCase{"back\\slash", "back\\slash"}, EscapeCase{"a\nb", R"(a\nb)"},
                                           EscapeCase{"a\r\nb", R"(a\r\nb)"}, EscapeCase{"\t\b\f", R"(\t\b\f)"},
                                           EscapeCase{"\x1b[2J\x1b]0;title\x07", R"(\u001b[2J\u001b]0;title\u0007)"},
                                           EscapeCase{"a\0b"s, R"(a\u0000b)"},
                                           EscapeCase{"\x1f\x7f", R"(\u001f\u007f)"},
                                           EscapeCase{"next\u0085line\u009b", R"(next\u0085line\u009b)"},
                                           EscapeCase{"\u0080", R"(\u0080)"},
                                           EscapeCase{"caf\u00e9 \u00a0 \U0001F980", "caf\u00e9 \u00a0 \U0001F980"},
                                           EscapeCase{"end\xC2", "end\xC2"}));

}  // namespace
}  // namespace common
