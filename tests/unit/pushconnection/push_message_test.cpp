// classify_message, build_hello and the JSON reader's limits.
#include "pushconnection/push_message.h"

#include <gtest/gtest.h>

#include "pushconnection/json.h"

namespace pushconnection {
namespace {

using namespace std::string_literals;

// What build_hello puts before the uaid. It is compared as exact text, so member order and the
// absence of blanks count too.
constexpr std::string_view kHead = R"({"messageType":"hello","broadcasts":{},"use_webpush":true,"uaid":")";
constexpr std::string_view kTail = R"("})";

// A depth of 3 gives [[[]]]; a depth of 0 gives an empty text, which is not JSON.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A notification whose object holds arrays nested so that the text is `depth` levels deep.
std::string notification_of_depth(std::size_t depth) {
  // The enclosing object is itself one level, so a depth of 127 means 126 arrays inside it. The
  // depth has to be at least 2: with 1 the member would have no value, and 0 would wrap around in
  // the unsigned subtraction.
  return R"({"messageType":"notification","deep":)" + nested_arrays(depth - 1) + "}";
}

// A text and the one message it should be read as: a notification, a hello reply with its uaid, or
// anything else.
struct ClassifyCase {
  std::string name;
  std::string text;
  PushMessage expected;  // an Other case expects the whole text back
};

// Shown by its name in test listings.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// The text is needed twice, as input and as the expected content, so this helper keeps the two
// from drifting apart.
ClassifyCase other(std::string name, const std::string& text) {
  ClassifyCase c{std::move(name), text, Other{text}};
  return c;
}

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, Message) { EXPECT_EQ(classify_message(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Classify,
    ::testing::Values(
        ClassifyCase{"notification", R"({"messageType":"notification"})", Notification{}},
        ClassifyCase{"notification_with_members", R"({"channelID":"c","messageType":"notification","data":"x"})",
                     Notification{}},
        other("capital_n", R"({"messageType":"Notification"})"),
        other("trailing_blank_in_type", R"({"messageType":"notification "})"),
        ClassifyCase{"escaped_type", R"({"messageType":"\u006eotific\u0061tion"})", Notification{}},
        other("trailing_text", R"({"messageType":"notification"} x)"),
        ClassifyCase{"trailing_line_break", "{\"messageType\":\"notification\"}\n", Notification{}},
        ClassifyCase{"surrounding_whitespace", " \t\r\n{\"messageType\":\"notification\"} \t\r\n", Notification{}},
        other("null", "null"), other("array", R"(["notification"])"), other("json_string_hello", R"("hello")"),
        other("json_string_notification", R"("notification")"), other("empty", ""), other("blank", " "),
        other("number", "42"), other("unterminated", R"({"messageType":"notification")"),
        other("type_not_a_string", R"({"messageType":1})"),
        other("name_case_counts", R"({"messagetype":"notification"})"),
        other("nested_type_only", R"({"data":{"messageType":"notification"}})"),
        other("other_type", R"({"messageType":"ping"})"),
        ClassifyCase{"depth_127", notification_of_depth(127), Notification{}},
        other("depth_128", notification_of_depth(128)),
        ClassifyCase{"repeated_type_keeps_last", R"({"messageType":"hello","messageType":"notification"})",
                     Notification{}},
        ClassifyCase{"repeated_type_keeps_last_hello",
                     R"({"messageType":"notification","messageType":"hello","uaid":"u"})", Uaid{"u"}},
        ClassifyCase{"repeated_uaid_keeps_last", R"({"messageType":"hello","uaid":"a","uaid":"b"})", Uaid{"b"}},
        ClassifyCase{"hello_reply", R"({"messageType":"hello","uaid":"abc123","status":200,"use_webpush":true})",
                     Uaid{"abc123"}},
        ClassifyCase{"uaid_empty", R"({"messageType":"hello","uaid":""})", Uaid{""}},
        ClassifyCase{"uaid_escapes", R"({"messageType":"hello","uaid":"a\"b\\c\n\u0000"})", Uaid{"a\"b\\c\n\0"s}},
        other("uaid_number", R"({"messageType":"hello","uaid":5})"),
        other("uaid_null", R"({"messageType":"hello","uaid":null})"),
        other("uaid_object", R"({"messageType":"hello","uaid":{}})"),
        other("uaid_missing", R"({"messageType":"hello","status":200})"),
        other("hello_with_capital", R"({"messageType":"Hello","uaid":"x"})"),
        // Escaped surrogates without a partner are allowed by the grammar wherever a string is.
        ClassifyCase{"lone_low_in_data", R"({"messageType":"notification","data":"\udead"})", Notification{}},
        ClassifyCase{"lone_high_in_data", R"({"data":"\ud800","messageType":"notification"})", Notification{}},
        ClassifyCase{"high_then_no_surrogate", R"({"messageType":"notification","data":"\ud800\u0041"})",
                     Notification{}},
        ClassifyCase{"low_then_high", R"({"messageType":"notification","data":["\udc00\ud800"]})", Notification{}},
        ClassifyCase{"lone_in_member_name", R"({"\ud800":1,"messageType":"notification","x\udfff":{}})",
                     Notification{}},
        ClassifyCase{"lone_in_nested_name", R"({"messageType":"notification","o":{"\udead":"\udead"}})",
                     Notification{}},
        other("lone_in_type", R"({"messageType":"notificatio\udead"})"),
        other("lone_before_type", R"({"messageType":"\ud800notification"})"),
        other("lone_in_type_name", R"({"message\ud800Type":"notification"})"),
        ClassifyCase{"lone_in_earlier_type_name", R"({"messageType\udead":"hello","messageType":"notification"})",
                     Notification{}},
        ClassifyCase{"lone_type_then_notification", R"({"messageType":"\udead","messageType":"notification"})",
                     Notification{}},
        ClassifyCase{"pair_in_uaid", R"({"messageType":"hello","uaid":"\ud83e\udd80","data":"\udead"})",
                     Uaid{"\U0001F980"}},
        ClassifyCase{"escaped_backslash_in_uaid", R"({"messageType":"hello","uaid":"\\ud800"})", Uaid{"\\ud800"}},
        other("lone_low_in_uaid", R"({"messageType":"hello","uaid":"a\udead"})"),
        other("lone_high_in_uaid", R"({"messageType":"hello","uaid":"\ud800\u0041"})"),
        other("low_then_high_in_uaid", R"({"messageType":"hello","uaid":"\udc00\ud800"})"),
        other("lone_beside_replacement_in_uaid", R"({"messageType":"hello","uaid":"\uFFFD\udead"})"),
        ClassifyCase{"replacement_in_uaid", R"({"messageType":"hello","uaid":"a\uFFFD\ufffc"})", Uaid{"a\uFFFD\uFFFC"}},
        ClassifyCase{"replacement_in_uaid_lone_elsewhere",
                     R"({"messageType":"hello","d\udead":"\udead","uaid":"a\uFFFD"})", Uaid{"a\uFFFD"}},
        ClassifyCase{"lone_in_earlier_uaid", R"({"messageType":"hello","uaid":"\udead","uaid":"u"})", Uaid{"u"}},
        ClassifyCase{"lone_in_later_uaid_name", R"({"messageType":"hello","uaid":"\uFFFD","uai\udead":"x"})",
                     Uaid{"\uFFFD"}},
        other("lone_in_later_uaid", R"({"messageType":"hello","uaid":"u","uaid":"\udead"})"),
        other("lone_in_uaid_of_escaped_name", R"({"messageType":"hello","\u0075aid":"\udead"})"),
        ClassifyCase{"lone_in_nested_uaid", R"({"messageType":"hello","o":{"uaid":"\udead"},"uaid":"\uFFFD"})",
                     Uaid{"\uFFFD"}}),
    [](const ::testing::TestParamInfo<ClassifyCase>& case_info) { return case_info.param.name; });

// The limit counts arrays and objects alike: 127 bare arrays pass, and so does one object around
// 126 arrays, while one more level fails in both forms.
TEST(JsonReader, NestingUpTo127LevelsParses) {
  EXPECT_TRUE(parse_json(nested_arrays(127)).has_value());
  EXPECT_FALSE(parse_json(nested_arrays(128)).has_value());
  EXPECT_TRUE(parse_json(notification_of_depth(127)).has_value());
  EXPECT_FALSE(parse_json(notification_of_depth(128)).has_value());
}

TEST(JsonReader, EscapedSurrogatesWithoutPartnerReadAsTheStandIn) {
  const auto value = parse_json(R"({"\udead":"\ud800\u0041","b":"\udc00\ud800","c":"\ud83e\udd80"})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(string_member(*value, "\uFFFD"), "\uFFFDA");
  EXPECT_EQ(string_member(*value, "b"), "\uFFFD\uFFFD");
  EXPECT_EQ(string_member(*value, "c"), "\U0001F980");
  // The optional second argument selects the replacement character, here a question mark in place
  // of U+FFFD.
  const auto other_stand_in = parse_json(R"({"a":"\ud800\u0041"})", u'?');
  ASSERT_TRUE(other_stand_in.has_value());
  EXPECT_EQ(string_member(*other_stand_in, "a"), "?A");
  // Only the surrogates are mended: a text with another fault stays unparseable.
  EXPECT_FALSE(parse_json(R"({"a":"\udead"} x)").has_value());
  // JSON has no \x escape, so this text stays invalid after its surrogate has been replaced.
  EXPECT_FALSE(parse_json(R"({"a":"\udead\x"})").has_value());
}

// A missing name, a value of another type and a document that is not an object all give nullopt,
// so callers need no type check of their own beforehand. The member s inside o shows that the
// lookup does not descend into nested objects.
TEST(JsonReader, StringMemberOnlyForStringsOfObjects) {
  const auto value = parse_json(R"({"s":"x","n":1,"o":{"s":"inner"}})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(string_member(*value, "s"), "x");
  EXPECT_EQ(string_member(*value, "n"), std::nullopt);
  EXPECT_EQ(string_member(*value, "o"), std::nullopt);
  EXPECT_EQ(string_member(*value, "missing"), std::nullopt);
  // Here s is an element of an array, not a member name. The parsed temporary lives until the end
  // of the full expression, which covers the comparison.
  EXPECT_EQ(string_member(*parse_json(R"(["s"])"), "s"), std::nullopt);
}

// For IDs that need no escaping; those that do are covered by HelloEscaped.
class HelloVerbatim : public ::testing::TestWithParam<std::string> {};

TEST_P(HelloVerbatim, IsHeadUaidTail) {
  const std::string& uaid = GetParam();
  EXPECT_EQ(build_hello(uaid), std::string(kHead) + uaid + std::string(kTail));
}

// JSON demands escapes only for the quote, the backslash and characters below 0x20. The slash,
// DEL, the no-break space, U+2028 and other non-ASCII text therefore have to pass through byte for
// byte, and an empty ID gives an empty string rather than dropping the member.
INSTANTIATE_TEST_SUITE_P(Uaids, HelloVerbatim,
                         ::testing::Values("", "5f2c1c8a4b7e4d2f9a0b1c2d3e4f5a6b", "abc-123_XYZ",
                                           "caf\u00e9 \U0001F980", "a/b'c", "del\x7F", "nbsp\u00A0", "\u2028"));

struct EscapedCase {
  std::string uaid;
  std::string content;  // what stands between head and tail
};

// Shown by its uaid in test listings.
void PrintTo(const EscapedCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.uaid); }

class HelloEscaped : public ::testing::TestWithParam<EscapedCase> {};

// Checks the hello twice over: as exact text, which fixes the form of each escape, and by parsing
// it back, which proves that the escapes mean the original ID.
TEST_P(HelloEscaped, IsValidJsonThatGivesBackTheUaid) {
  const std::string& uaid = GetParam().uaid;
  const std::string hello = build_hello(uaid);
  EXPECT_EQ(hello, std::string(kHead) + GetParam().content + std::string(kTail));
  for (const char c : hello) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "raw control character";

  const auto value = parse_json(hello);
  ASSERT_TRUE(value.has_value()) << hello;
  const boost::json::object& object = value->as_object();
  // Stops the test here if a member is missing, since the steps below advance the iterator three
  // times and dereference it each time.
  ASSERT_EQ(object.size(), 4u);
  // Boost.JSON iterates an object in insertion order, so walking it also checks the order of the
  // members.
  auto member = object.begin();
  EXPECT_EQ(member->key(), "messageType");
  EXPECT_EQ(member->value().as_string(), "hello");
  ++member;
  EXPECT_EQ(member->key(), "broadcasts");
  // The type test comes first, so a value of the wrong kind fails the expectation without
  // as_object being called on it.
  EXPECT_TRUE(member->value().is_object() && member->value().as_object().empty());
  ++member;
  EXPECT_EQ(member->key(), "use_webpush");
  EXPECT_TRUE(member->value().is_bool() && member->value().as_bool());
  ++member;
  EXPECT_EQ(member->key(), "uaid");
  EXPECT_EQ(string_member(*value, "uaid"), uaid);
}

INSTANTIATE_TEST_SUITE_P(Uaids, HelloEscaped,
                         ::testing::Values(EscapedCase{"abc\\", R"(abc\\)"}, EscapedCase{"a\\b", R"(a\\b)"},
                                           EscapedCase{"a\"b", R"(a\"b)"}, EscapedCase{"\"", R"(\")"},
                                           EscapedCase{"line\nbreak\r", R"(line\nbreak\r)"},
                                           EscapedCase{"\t\b\f", R"(\t\b\f)"},
                                           EscapedCase{"\x01\x1b\x1f", R"(\u0001\u001b\u001f)"},
                                           EscapedCase{"a\0b"s, R"(a\u0000b)"}));

}  // namespace
}  // namespace pushconnection
