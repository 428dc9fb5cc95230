// rewrite_preferences on real files: the copy it writes, and every failure leaving prefs.js as
// it was with no temporary file behind.
#include "preferences/preferences_rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/native_text.h"
#include "platform/os_error.h"
#include "preferences/preferences_rewrite_internal.h"
#include "preferences/push_preferences.h"
#include "test_files.h"
#include "textfile/line_reader.h"

namespace {

using preferences::rewrite_preferences;
using preferences::rewrite_preferences_drawing;
using test_support::entry_names;
using test_support::read_file;
using test_support::TemporaryDirectory;
using test_support::write_file;

// Checks the rewrite from both sides: a table of contents before and after for what a successful
// copy changes, and a fixture whose prefs.js must survive each kind of failure byte for byte. The
// tests write prefs.js into a temporary profile, call the rewrite and compare the file and the
// directory listing, so a stray temporary file fails them too. Where the choice of temporary name
// matters, the variant that takes a drawing function replaces the random source, which makes
// collisions and creation errors repeatable. Expected system error texts are taken from a real
// failing call instead of being written out.
std::string id_line(std::string_view value) {
  return "user_pref(\"dom.push.userAgentID\", \"" + std::string(value) + "\");";
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct RewriteCase {
  const char* name;
  std::string before;
  std::string new_id;
  std::string after;
};

// Sizes in the tests are built from the reader's own constant, so they stay on the intended side
// of the limit if it changes.
constexpr std::size_t kCeiling = textfile::kHeldLineCeiling;

// The rows fit one rule: a line that contains the ID name and exactly four double quotes gets the
// text between the third and fourth replaced, whatever else it says. So user_pref("x.y",
// "dom.push.userAgentID"); becomes user_pref("x.y", "new");, while a value with an escaped quote
// makes five quotes and is copied. Each line ends in LF afterwards, but a CR with no LF after it
// counts as text and stays. In id_line_at_the_ceiling the 38 bytes around the value are
// subtracted, so the line is exactly kCeiling bytes long and is still changed.
std::vector<RewriteCase> rewrite_cases() {
  const std::string long_text(3000, 'L');
  return {
      {"replaces_the_value", id_line("old") + "\n", "new", id_line("new") + "\n"},
      {"keeps_other_lines", "// head\n\nuser_pref(\"a.b\", 1);\n" + id_line("old") + "\n// tail\n", "new",
       "// head\n\nuser_pref(\"a.b\", 1);\n" + id_line("new") + "\n// tail\n"},
      {"crlf_becomes_lf", "// head\r\n" + id_line("old") + "\r\n\r\n", "new", "// head\n" + id_line("new") + "\n\n"},
      {"last_line_gets_an_ending", "// head\n" + id_line("old"), "new", "// head\n" + id_line("new") + "\n"},
      {"cr_at_end_without_lf_stays", "// head\r", "new", "// head\r\n"},
      {"every_id_line_changes", id_line("a") + "\n// mid\n" + id_line("b") + "\n", "new",
       id_line("new") + "\n// mid\n" + id_line("new") + "\n"},
      {"comment_without_quotes_copied", "// dom.push.userAgentID is kept here\n" + id_line("old") + "\n", "new",
       "// dom.push.userAgentID is kept here\n" + id_line("new") + "\n"},
      {"escaped_quote_line_copied", "user_pref(\"dom.push.userAgentID\", \"a\\\"b\");\n", "new",
       "user_pref(\"dom.push.userAgentID\", \"a\\\"b\");\n"},
      {"other_preference_with_the_name_as_value", "user_pref(\"x.y\", \"dom.push.userAgentID\");\n", "new",
       "user_pref(\"x.y\", \"new\");\n"},
      {"name_anywhere_with_four_quotes", "// \"dom.push.userAgentID\" \"v\"\n", "new",
       "// \"dom.push.userAgentID\" \"new\"\n"},
      {"leading_blank_line_changes_too", "  " + id_line("old") + "  \n", "new", "  " + id_line("new") + "  \n"},
      {"name_is_case_sensitive", "user_pref(\"dom.push.useragentid\", \"old\");\n", "new",
       "user_pref(\"dom.push.useragentid\", \"old\");\n"},
      {"empty_new_id", id_line("old") + "\n", "", id_line("") + "\n"},
      {"empty_old_value", id_line("") + "\n", "new", id_line("new") + "\n"},
      {"unicode_new_id", id_line("old") + "\n", "\xc3\xa9t\xc3\xa9-\xe2\x82\xac",
       id_line("\xc3\xa9t\xc3\xa9-\xe2\x82\xac") + "\n"},
      {"empty_file_stays_empty", "", "new", ""},
      {"single_empty_line", "\n", "new", "\n"},
      {"long_line_copied", "// " + long_text + "\n" + id_line("old") + "\n", "new",
       "// " + long_text + "\n" + id_line("new") + "\n"},
      {"long_id_value_replaced", id_line(long_text) + "\n", "new", id_line("new") + "\n"},
      {"long_new_id", id_line("old") + "\n", long_text, id_line(long_text) + "\n"},
      // Lines without the ID name pass through in pieces whatever their length.
      {"line_far_longer_than_the_ceiling", "// " + std::string(3 * kCeiling, 'c') + "\r\n" + id_line("old"), "new",
       "// " + std::string(3 * kCeiling, 'c') + "\n" + id_line("new") + "\n"},
      {"id_line_at_the_ceiling", id_line(std::string(kCeiling - id_line("").size(), 'o')) + "\n", "new",
       id_line("new") + "\n"},
      {"line_longer_than_read_buffer", "// " + std::string(20000, 'r') + "\r\n" + id_line("old"), "new",
       "// " + std::string(20000, 'r') + "\n" + id_line("new") + "\n"},
  };
}

class RewritePreferences : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewritePreferences, WritesTheCopy) {
  const RewriteCase& test_case = GetParam();
  TemporaryDirectory profile;
  write_file(profile.path() / "prefs.js", test_case.before);

  const auto result = rewrite_preferences(profile.path(), test_case.new_id);

  ASSERT_TRUE(result.has_value()) << preferences::message(result.error());
  EXPECT_EQ(read_file(profile.path() / "prefs.js"), test_case.after);
  // The temporary file must have become prefs.js, not been left beside it.
  EXPECT_EQ(entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
}

// The table is built when the tests are registered, before any of them runs.
INSTANTIATE_TEST_SUITE_P(Lines, RewritePreferences, ::testing::ValuesIn(rewrite_cases()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(RewritePreferencesFixture, GoldenBeforeAndAfter) {
  TemporaryDirectory profile;
  write_file(profile.path() / "prefs.js", test_support::read_fixture("prefs_before.js"));
  ASSERT_TRUE(rewrite_preferences(profile.path(), "3f9c1d2e-new-uaid").has_value());
  EXPECT_EQ(read_file(profile.path() / "prefs.js"), test_support::read_fixture("prefs_after.js"));
}

TEST(RewritePreferencesFixture, ReaderSeesTheNewId) {
  TemporaryDirectory profile;
  write_file(profile.path() / "prefs.js", test_support::read_fixture("prefs_before.js"));
  const auto before = preferences::read_push_preferences(profile.path());
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(rewrite_preferences(profile.path(), "3f9c1d2e-new-uaid").has_value());
  const auto after = preferences::read_push_preferences(profile.path());
  ASSERT_TRUE(after.has_value());
  // Guards the test itself: if the fixture already held the new ID, the check after the rewrite
  // would prove nothing.
  EXPECT_NE(before->user_agent_id, "3f9c1d2e-new-uaid");
  EXPECT_EQ(after->user_agent_id, "3f9c1d2e-new-uaid");
  // The other preference must survive, which a rewrite that changed too many lines would break.
  EXPECT_EQ(after->server_url, before->server_url);
}

TEST(RewritePreferencesFixture, RepeatedRewritesLeaveNoTemporaryFiles) {
  TemporaryDirectory profile;
  write_file(profile.path() / "prefs.js", id_line("start") + "\n");
  // Each round reads what the round before wrote, so the ID must still be found in the rewrite's
  // own output.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(rewrite_preferences(profile.path(), "id" + std::to_string(i)).has_value());
  }
  EXPECT_EQ(read_file(profile.path() / "prefs.js"), id_line("id19") + "\n");
  EXPECT_EQ(entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
}

// A profile whose prefs.js must come out of a failed rewrite exactly as it went in.
class FailedRewrite : public ::testing::Test {
 protected:
  void SetUp() override { write_file(prefs(), original_); }
  std::filesystem::path prefs() const { return profile_.path() / "prefs.js"; }
  // Compares with original_, so it suits only tests that leave the content from SetUp in place;
  // those that write their own content compare with that.
  void expect_untouched() const {
    EXPECT_EQ(read_file(prefs()), original_);
    EXPECT_EQ(entry_names(profile_.path()), std::vector<std::string>{"prefs.js"});
  }

  TemporaryDirectory profile_;
  // Chosen so that even a copy without a new ID would differ: the CRLF endings would become LF and
  // the last line would gain an ending.
  const std::string original_ = "// kept\r\n" + id_line("old") + "\r\nuser_pref(\"dom.push.serverURL\", \"ws://h/\");";
};

// The fixture derives from plain Test, so the parameter comes in through WithParamInterface
// instead of TestWithParam.
class RefusedId : public FailedRewrite, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedId, NothingIsWritten) {
  const auto result = rewrite_preferences(profile_.path(), GetParam());
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(preferences::message(result.error()).empty());
  expect_untouched();
}

// The refused characters are the double quote, the backslash and control characters, including DEL
// and the two-byte ones such as U+0085 and U+009F. The string with a NUL needs its length of 3, or
// it would end after the a.
INSTANTIATE_TEST_SUITE_P(Ids, RefusedId,
                         ::testing::Values("a\"b", "\"", "a\\b", "\\", "a\nb", "a\rb", "a\tb", std::string("a\0b", 3),
                                           "a\x01", "\x1f", "a\x7f", "a\xc2\x85z", "\xc2\x9f"));

TEST(AcceptedId, CharactersNextToTheRefusedOnes) {
  for (const std::string id : {"a'b", "a/b", " ", "~", "\xc2\xa0", "\xc2\x7f"}) {
    // Space and ~ stand just outside the ASCII controls, and U+00A0 is the first character after
    // U+009F. Only the last entry is refused: 0x7f cannot continue the sequence that 0xc2 begins.
    EXPECT_EQ(preferences::is_writable_user_agent_id(id), id != "\xc2\x7f") << id;
  }
}

TEST_F(FailedRewrite, MissingPrefsJsGivesTheNotFoundError) {
  TemporaryDirectory empty;
  // Opening the missing file directly gives the error that the rewrite must pass on, whatever its
  // text is on this platform.
  const auto expected = platform::open_existing_shared_read(empty.path() / "prefs.js");
  ASSERT_FALSE(expected.has_value());
  ASSERT_TRUE(platform::is_not_found(expected.error()));

  const auto result = rewrite_preferences(empty.path(), "new");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(preferences::message(result.error()), platform::io_error_text(expected.error()));
  EXPECT_TRUE(entry_names(empty.path()).empty());
}

TEST_F(FailedRewrite, DirectoryNamedPrefsJs) {
  TemporaryDirectory other;
  std::filesystem::create_directory(other.path() / "prefs.js");
  const auto result = rewrite_preferences(other.path(), "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(entry_names(other.path()), std::vector<std::string>{"prefs.js"});
  EXPECT_TRUE(std::filesystem::is_directory(other.path() / "prefs.js"));
}

TEST_F(FailedRewrite, InvalidUtf8InTheMiddle) {
  // The byte 0xff occurs nowhere in UTF-8. A good ID line stands before it, so the failure comes
  // after a line that could already have been changed, and none of that may reach prefs.js.
  const std::string content = id_line("old") + "\n// \xff bad\n" + id_line("old2") + "\n// rest\n";
  write_file(prefs(), content);
  const auto result = rewrite_preferences(profile_.path(), "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(preferences::message(result.error()).find("line 2"), std::string::npos)
      << preferences::message(result.error());
  EXPECT_EQ(read_file(prefs()), content);
  EXPECT_EQ(entry_names(profile_.path()), std::vector<std::string>{"prefs.js"});
}

TEST_F(FailedRewrite, InvalidUtf8InTheLastLineWithoutEnding) {
  // 0xc3 starts a two-byte character, so only the end of the file shows that it is broken.
  const std::string content = id_line("old") + "\n// \xc3";
  write_file(prefs(), content);
  ASSERT_FALSE(rewrite_preferences(profile_.path(), "new").has_value());
  EXPECT_EQ(read_file(prefs()), content);
  EXPECT_EQ(entry_names(profile_.path()), std::vector<std::string>{"prefs.js"});
}

// An ID line too long to hold is not copied half-changed: the rewrite fails, wherever in the
// line the name stands.
TEST_F(FailedRewrite, IdLinePastTheCeiling) {
  const std::string long_value(kCeiling, 'v');
  const std::string name = "dom.push.userAgentID";
  const std::string first = "// first\n";
  // The name stands early in an over-long line, then at its very end, then after a false start:
  // the seven characters dom.pus are followed by other text, which must not hide the full name
  // later on.
  std::vector<std::string> long_lines = {id_line(long_value), "// " + long_value + long_value + name,
                                         "// " + long_value + name.substr(0, 7) + std::string(8192, 'x') + name};
  // The name across the seam of two reads, well past the part of the line that was held.
  const std::size_t seam = (kCeiling / 8192 + 3) * 8192 - first.size();
  // The number of the name's 20 characters that stand before the seam. With 10, dom.push.u ends
  // one block and serAgentID starts the next; 1 and 19 leave a single character on one side.
  for (const std::size_t before_seam : {1, 10, 19}) {
    long_lines.push_back("// " + std::string(seam - before_seam - 3, 'v') + name + "\"\"\"\"");
  }
  // All the lines share one profile: each round overwrites prefs.js, and a temporary file left by
  // an earlier round would show in the listing.
  for (const std::string& line : long_lines) {
    const std::string content = first + line + "\n// rest\n";
    write_file(prefs(), content);
    const auto result = rewrite_preferences(profile_.path(), "new");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(preferences::message(result.error())
                    .starts_with("line 2 of prefs.js holds the user-agent ID name and is longer than"))
        << preferences::message(result.error());
    EXPECT_EQ(read_file(prefs()), content);
    EXPECT_EQ(entry_names(profile_.path()), std::vector<std::string>{"prefs.js"});
  }
}

TEST_F(FailedRewrite, EveryTemporaryNameTaken) {
  write_file(profile_.path() / ".tmpTAKEN1", "someone else's");
  int draws = 0;
  // The source gives the same taken name each time, so the rewrite ends only through its own limit
  // on attempts.
  const auto result = rewrite_preferences_drawing(profile_.path(), "new", [&] {
    ++draws;
    return std::string("TAKEN1");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(draws, 65536);
  EXPECT_EQ(preferences::message(result.error()),
            "too many temporary files exist at path " + platform::quoted_form(profile_.path()));
  EXPECT_EQ(read_file(prefs()), original_);
  // Cleaning up after the failure must not delete a file that the rewrite did not create.
  EXPECT_EQ(read_file(profile_.path() / ".tmpTAKEN1"), "someone else's");
  EXPECT_EQ(entry_names(profile_.path()), (std::vector<std::string>{".tmpTAKEN1", "prefs.js"}));
}

TEST_F(FailedRewrite, TakenNameIsDrawnAgain) {
  write_file(profile_.path() / ".tmpTAKEN1", "someone else's");
  std::vector<std::string> names = {"TAKEN1", "TAKEN1", "free01"};
  std::size_t draws = 0;
  // at() throws on a fourth draw, so drawing on after the free name would fail the test. The first
  // two names collide and the third is used, which makes three draws.
  const auto result = rewrite_preferences_drawing(profile_.path(), "new", [&] { return names.at(draws++); });
  ASSERT_TRUE(result.has_value()) << preferences::message(result.error());
  EXPECT_EQ(draws, 3u);
  EXPECT_EQ(read_file(profile_.path() / ".tmpTAKEN1"), "someone else's");
  EXPECT_EQ(entry_names(profile_.path()), (std::vector<std::string>{".tmpTAKEN1", "prefs.js"}));
  // Searches for the line only, because the successful copy also changes the line endings of the
  // original.
  EXPECT_NE(read_file(prefs()).find(id_line("new")), std::string::npos);
}

TEST_F(FailedRewrite, TemporaryFileCannotBeCreated) {
  // A name that reaches into a folder that does not exist fails with a creation error.
  const auto temporary = profile_.path() / ".tmpno/such";
  // This attempt fails without leaving anything behind and yields the expected error. The folder
  // .tmpno does not exist, so the name is not taken, and the rewrite must report the error instead
  // of drawing until its limit.
  const auto expected = platform::create_new_file(temporary);
  ASSERT_FALSE(expected.has_value());

  const auto result = rewrite_preferences_drawing(profile_.path(), "new", [] { return std::string("no/such"); });

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(preferences::message(result.error()),
            platform::io_error_text(expected.error()) + " at path " + platform::quoted_form(temporary));
  expect_untouched();
}

TEST(TemporaryName, SixOfTheSixtyTwoCharacters) {
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    const std::string name = preferences::draw_random_name();
    ASSERT_EQ(name.size(), 6u);
    for (const char c : name) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << name;
      if (seen.find(c) == std::string::npos) seen += c;
    }
  }
  // 1200 draws from 62 characters reach nearly all of them; a fixed or narrow source does not.
  EXPECT_GT(seen.size(), 55u);
  // With even draws, two names in a row are equal about once in 57 billion pairs (62 to the sixth
  // power).
  EXPECT_NE(preferences::draw_random_name(), preferences::draw_random_name());
}

TEST(RewriteRelativeProfile, TemporaryFileGoesBesideTheProfile) {
  TemporaryDirectory base;
  const auto profile = base.path() / "rel" / "profile";
  std::filesystem::create_directories(profile);
  write_file(profile / "prefs.js", id_line("old") + "\n");
  const auto saved = std::filesystem::current_path();
  // The working directory belongs to the whole process. Both rewrites run and their results are
  // kept before it is restored, and only then come the assertions, so a failing one cannot leave
  // later tests in the wrong directory.
  std::filesystem::current_path(base.path());
  const auto relative = std::filesystem::path("rel") / "profile";

  const auto rewritten = rewrite_preferences(relative, "new");
  // The error names the temporary file's full path: the working directory joined with the profile.
  const auto failed = rewrite_preferences_drawing(relative, "newer", [] { return std::string("x/y"); });
  // Asked from the system instead of taken from base, because the two spellings can differ when
  // the path contains a symlink.
  const auto working_directory = std::filesystem::current_path();
  std::filesystem::current_path(saved);

  ASSERT_TRUE(rewritten.has_value()) << preferences::message(rewritten.error());
  // Read after both calls, so it also shows that the failed second rewrite did not put newer into
  // the file.
  EXPECT_EQ(read_file(profile / "prefs.js"), id_line("new") + "\n");
  EXPECT_EQ(entry_names(profile), std::vector<std::string>{"prefs.js"});
  // A temporary file created in the working directory instead of the profile would be listed here.
  EXPECT_EQ(entry_names(base.path()), std::vector<std::string>{"rel"});
  ASSERT_FALSE(failed.has_value());
  const auto temporary = working_directory / relative / ".tmpx/y";
  EXPECT_TRUE(temporary.is_absolute());
  EXPECT_TRUE(preferences::message(failed.error()).ends_with(" at path " + platform::quoted_form(temporary)))
      << preferences::message(failed.error());
}

}  // namespace
