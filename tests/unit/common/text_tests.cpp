// UTF conversions, the display and quoted forms of paths, and the full lower-case mapping.
#include <gtest/gtest.h>

#include <string>

#include "common/path_join.h"
#include "common/quoted_form.h"
#include "common/utf.h"
#include "platform/native_text.h"
#include "platform/path_key.h"

namespace {

TEST(Utf8Validation, AcceptsWellFormedAndRejectsEveryIllFormedShape) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The ill-formed rows each break a different rule. C0 AF and E0 80 AF would both decode to
  // U+002F, which fits in one byte, and F4 90 80 80 would give U+110000, one past the last code
  // point.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xF0\x9F\xA6\x80", true},   // U+1F980
      {"\xEF\xBF\xBD", true},       // U+FFFD
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
      {"ok\xFFok", false},
  };
  // PrintToString escapes the bytes, so a failing ill-formed row still gives a readable message.
  for (const Case& c : cases) EXPECT_EQ(common::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf16Conversion, RoundTripsAndReplacesUnpairedSurrogates) {
  // Seven bytes become four units: one for the a, one for the two-byte é and a surrogate pair for
  // the four-byte character.
  const std::string text = "a\xC3\xA9\xF0\x9F\xA6\x8A";
  const std::u16string wide = common::utf8_to_utf16(text);
  EXPECT_EQ(wide, u"a\u00E9\U0001F98A");
  EXPECT_EQ(common::utf16_to_utf8(wide), text);

  // The y keeps the high and the low surrogate apart, so they cannot form a pair. The strict
  // conversion refuses the whole text, while the lossy one puts one U+FFFD for each. The units are
  // given as numbers because a universal character name may not denote a surrogate.
  const std::u16string lone{u'x', static_cast<char16_t>(0xD800), u'y', static_cast<char16_t>(0xDC01)};
  EXPECT_EQ(common::utf16_to_utf8(lone), std::nullopt);
  EXPECT_EQ(common::utf16_to_utf8_lossy(lone), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(QuotedForm, EscapesAsDocumented) {
  struct Case {
    std::string utf8;
    std::string quoted;
  };
  // The row with control characters passes its length, 17, since a string built from the bare
  // literal would end at the embedded NUL and never test it.
  const Case cases[] = {
      {"C:\\Program Files\\Corvane\\ostrevin.exe", "\"C:\\\\Program Files\\\\Corvane\\\\ostrevin.exe\""},
      {"/opt/corvane/ostrevin", "\"/opt/corvane/ostrevin\""},
      {"it's \"here\"", "\"it\\'s \\\"here\\\"\""},
      {std::string("tab\tcr\rlf\nnul\0end", 17), "\"tab\\tcr\\rlf\\nnul\\0end\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"e\xCC\x81", "\"e\\u{301}\""},                                        // combining acute accent
      {"caf\xC3\xA9 \xF0\x9F\xA6\x8A", "\"caf\xC3\xA9 \xF0\x9F\xA6\x8A\""},  // printable stays
      {"nbsp\xC2\xA0", "\"nbsp\\u{a0}\""},
      {"zwj\xE2\x80\x8D", "\"zwj\\u{200d}\""},
  };
  for (const Case& c : cases) EXPECT_EQ(common::quoted_form(common::decode_utf8(c.utf8)), c.quoted) << c.utf8;
}

TEST(QuotedForm, ShowsUndecodablePiecesExactly) {
  EXPECT_EQ(common::quoted_form(common::decode_utf8("a\xFF"
                                                    "b")),
            "\"a\\xffb\"");
  const std::u16string lone{u'a', static_cast<char16_t>(0xDC00), u'b'};
  EXPECT_EQ(common::quoted_form(common::decode_utf16(lone)), "\"a\\u{dc00}b\"");
  EXPECT_EQ(common::display_form(common::decode_utf16(lone)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(common::display_form(common::decode_utf8("a\xFF"
                                                     "b")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(NativeText, DisplayFormOfAPathIsItsUtf8Text) {
  const std::filesystem::path path(platform::native_from_utf8("profile \xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(platform::display_form(path), "profile \xC3\xA9t\xC3\xA9");
}

TEST(FullLowerCase, AppliesTheFullMappingWithItsContexts) {
  struct Case {
    std::string input;
    std::string lower;
  };
  // Lowering one character at a time would fail here. U+0130 grows from two bytes to three, so the
  // result can be longer than the input, and a capital sigma needs its neighbours: final after a
  // letter at the end of a word, ordinary at the start.
  const Case cases[] = {
      {"C:\\USERS\\A\\PROFILE", "c:\\users\\a\\profile"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                   // U+0130 -> i U+0307
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος (final ς)
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ -> σα (not final)
      {"\xCE\x91\xCE\xA3 B", "\xCE\xB1\xCF\x82 b"},                              // ΑΣ before a blank is final
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"already lower", "already lower"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::to_lower_full(c.input), c.lower) << c.input;
}

}  // namespace

namespace {

// The path type's own operator/ would not pass everywhere: on Windows it joins "C:" and a name
// into "C:prefs.js", which is relative to the drive's current folder.
TEST(JoinPath, PutsOneSeparatorBetween) {
  namespace fs = std::filesystem;
  const fs::path::value_type separator = fs::path::preferred_separator;
  // Native strings are compared because path equality goes by elements and would accept a doubled
  // separator.
  const auto text = [](const fs::path& path) { return path.native(); };
  const fs::path::string_type name = fs::path("prefs.js").native();
  // An empty directory adds no separator, which would turn the relative name into a rooted one.
  EXPECT_EQ(text(common::join_path("", "prefs.js")), name);
  EXPECT_EQ(text(common::join_path("dir", "prefs.js")), fs::path("dir").native() + separator + name);
  EXPECT_EQ(text(common::join_path("dir/", "prefs.js")), fs::path("dir/").native() + name);
  // A bare drive is joined like any directory.
  EXPECT_EQ(text(common::join_path("C:", "prefs.js")), fs::path("C:").native() + separator + name);
  EXPECT_EQ(text(common::join_path("/opt/x y", "ostrevin")),
            fs::path("/opt/x y").native() + separator + fs::path("ostrevin").native());
}

}  // namespace
