// replace_unpaired_surrogate_escapes: which escapes count as unpaired, where in a text they are
// looked for, and that nothing else changes.
#include "pushconnection/unpaired_surrogates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pushconnection {
namespace {

// A JSON text before and after the rewrite. Both are raw strings in most cases, so a backslash is
// one character of the text under test.
struct RewriteCase {
  std::string name;
  std::string text;
  std::optional<std::string> expected;  // nullopt: the text needs no change
};

// Shown by its name in test listings.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

// The result's text is an optional: nullopt reports that there was nothing to replace, which
// spares the caller a second copy of the input.
TEST_P(Rewrite, ReplacesEachUnpairedEscapeOnly) {
  EXPECT_EQ(replace_unpaired_surrogate_escapes(GetParam().text, u'\uFFFD').text, GetParam().expected);
}

// For texts that have to come back as nullopt, not as an equal copy.
RewriteCase unchanged(std::string name, std::string text) { return {std::move(name), std::move(text), std::nullopt}; }

INSTANTIATE_TEST_SUITE_P(
    Texts, Rewrite,
    ::testing::Values(
        RewriteCase{"lone_low", R"({"data":"\udead"})", R"({"data":"\uFFFD"})"},
        RewriteCase{"lone_high", R"(["\ud800"])", R"(["\uFFFD"])"},
        RewriteCase{"high_then_no_surrogate", R"(["\ud800\u0041"])", R"(["\uFFFD\u0041"])"},
        RewriteCase{"low_then_high", R"(["\udc00\ud800"])", R"(["\uFFFD\uFFFD"])"},
        RewriteCase{"high_then_high_low", R"(["\ud800\ud800\udc00"])", R"(["\uFFFD\ud800\udc00"])"},
        RewriteCase{"pair_then_low", R"(["\ud83e\udd80\udd80"])", R"(["\ud83e\udd80\uFFFD"])"},
        RewriteCase{"high_before_raw_text", R"(["\ud800x\udc00"])", R"(["\uFFFDx\uFFFD"])"},
        RewriteCase{"high_before_short_escape", R"(["\ud800\n\udc00"])", R"(["\uFFFD\n\uFFFD"])"},
        RewriteCase{"high_at_string_end", R"(["\ud800","\udc00"])", R"(["\uFFFD","\uFFFD"])"},
        RewriteCase{"upper_case_digits", R"(["\uDEAD"])", R"(["\uFFFD"])"},
        RewriteCase{"in_member_name", R"({"k\udead":1,"messageType":"notification"})",
                    R"({"k\uFFFD":1,"messageType":"notification"})"},
        RewriteCase{"after_escaped_backslash", R"(["\\\ud800"])", R"(["\\\uFFFD"])"},
        RewriteCase{"after_escaped_quote", R"(["\"\ud800"])", R"(["\"\uFFFD"])"},
        RewriteCase{"several_strings", R"({"a":"\ud800","b":"x","c":"\udfff"})",
                    R"({"a":"\uFFFD","b":"x","c":"\uFFFD"})"},
        RewriteCase{"unterminated_string", R"(["\udead)", R"(["\uFFFD)"}, unchanged("pair", R"(["\ud83e\udd80"])"),
        unchanged("pair_upper_and_mixed_case", R"(["\uD83E\uDd80"])"), unchanged("highest_pair", R"(["\udbff\udfff"])"),
        unchanged("no_surrogate", R"(["\u0041\uFFFD\ud7ff\ue000"])"),
        unchanged("escaped_backslash_is_no_escape", R"(["\\ud800"])"),
        unchanged("escaped_backslash_pairs", R"(["\\\\ud800"])"), unchanged("outside_strings", R"([\ud800])"),
        unchanged("after_string_end", R"(["a"\ud800])"), unchanged("short_escape", R"(["\ud80"])"),
        unchanged("not_hex", R"(["\ud80g"])"), unchanged("trailing_backslash", "[\"\\"), unchanged("empty", ""),
        unchanged("raw_utf8", "[\"\xF0\x9F\xA6\x80 \xED\xA0\x80\"]")),
    [](const ::testing::TestParamInfo<RewriteCase>& case_info) { return case_info.param.name; });

TEST(Rewrite, WritesTheStandInAsAnEscape) {
  EXPECT_EQ(replace_unpaired_surrogate_escapes(R"(["\udead","\ud800"])", u'\u00e9').text, R"(["\u00E9","\u00E9"])");
}

struct MemberCase {
  std::string name;
  std::string text;
  bool in_member;  // whether the top-level "uaid" held an unpaired surrogate escape
};

// Without this overload GoogleTest would list the parameter as the raw bytes of the struct.
void PrintTo(const MemberCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

class InMember : public ::testing::TestWithParam<MemberCase> {};

// The third argument names the member to watch. Replacements elsewhere in the text do not set the
// flag.
TEST_P(InMember, TellsWhetherTheLastTopLevelMemberOfTheNameHeldOne) {
  EXPECT_EQ(replace_unpaired_surrogate_escapes(GetParam().text, u'\uFFFD', "uaid").in_member, GetParam().in_member);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InMember,
    ::testing::Values(MemberCase{"lone_low", R"({"uaid":"a\udead"})", true},
                      MemberCase{"lone_high_before_other", R"({"uaid":"\ud800\u0041"})", true},
                      MemberCase{"pair", R"({"uaid":"\ud83e\udd80"})", false},
                      MemberCase{"replacement_character", R"({"uaid":"\uFFFD"})", false},
                      MemberCase{"lone_elsewhere", R"({"d\udead":"\udead","uaid":"\uFFFD"})", false},
                      MemberCase{"lone_in_earlier", R"({"uaid":"\udead","uaid":"u"})", false},
                      MemberCase{"lone_in_later", R"({"uaid":"u", "uaid" : "\udead"})", true},
                      MemberCase{"later_not_a_string", R"({"uaid":"\udead","uaid":5})", false},
                      MemberCase{"later_an_object", R"({"uaid":"\udead","uaid":{"a":"b"}})", false},
                      MemberCase{"escaped_name", R"({"\u0075ai\u0064":"\udead"})", true},
                      MemberCase{"escaped_solidus_in_name", R"({"ua\/id":"\udead"})", false},
                      MemberCase{"longer_name", R"({"uaid\u0000":"\udead"})", false},
                      MemberCase{"name_with_quote", R"({"uaid\"":"\udead"})", false},
                      MemberCase{"lone_in_name", R"({"uaid":"\uFFFD","uai\udead":"x"})", false},
                      MemberCase{"nested", R"({"o":{"uaid":"\udead"},"uaid":"\uFFFD"})", false},
                      MemberCase{"in_array_value", R"({"uaid":["\udead"]})", false},
                      MemberCase{"after_nested_array", R"({"a":[1,{"b":"c"}],"uaid":"\udead"})", true},
                      MemberCase{"top_level_array", R"(["uaid","\udead"])", false}),
    [](const ::testing::TestParamInfo<MemberCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace pushconnection
