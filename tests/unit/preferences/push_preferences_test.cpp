// read_push_preferences on real files: the line shapes it takes and the ones it rejects.
#include "preferences/push_preferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_files.h"
#include "textfile/line_reader.h"

namespace {

using preferences::kDefaultPushServerUrl;
using preferences::read_push_preferences;

struct ReadCase {
  // Becomes part of the GoogleTest test name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  std::string content;
  // Absent when the read must fail.
  std::optional<std::string> server_url;
  // This field alone decides which outcome the test expects. When it is set, server_url is
  // dereferenced too, so a case must give both values or neither.
  std::optional<std::string> user_agent_id;
};

// Leaves out the line ending, so that a case can add "\n", "\r\n" or nothing. The value goes in
// unescaped: id_line("a\\nb") puts a backslash and an n into the file, not a line feed.
std::string id_line(std::string_view value) {
  return "user_pref(\"dom.push.userAgentID\", \"" + std::string(value) + "\");";
}

const std::string kDefault(kDefaultPushServerUrl);
// Taken from the reader's own constant, so that the length cases move with it. id_line("") is 38
// characters long, so a value of kCeiling - 38 makes a line of exactly kCeiling characters, which
// must still be read. A value of kCeiling makes it 38 too long.
constexpr std::size_t kCeiling = textfile::kHeldLineCeiling;

// Three rules run through the cases. The last line for a preference wins; a rejected value fails
// the whole read even when a good line came before it; and a line that cannot be read, through bad
// UTF-8 or excess length, ends the reading but keeps what earlier lines gave. That is why the
// "unread" IDs must never show up in a result.
std::vector<ReadCase> read_cases() {
  // The filler lengths are worked out against a buffer of 8192 bytes. 8180 slashes and "\n" take
  // 8181 bytes, so the first 11 bytes of the ID line end one buffer and the rest begins the next.
  // With 8191 slashes the CR is the last byte of the buffer and its LF the first of the next. The
  // NUL case passes its length, 7, because a std::string built from the bare literal would stop at
  // the NUL.
  return {
      {"id_only_gives_default_server", id_line("abc") + "\n", kDefault, "abc"},
      {"server_value_verbatim",
       "user_pref(\"dom.push.serverURL\", \"wss://push.example.test:8443/path?q=1\");\n" + id_line("abc") + "\n",
       "wss://push.example.test:8443/path?q=1", "abc"},
      {"server_after_id", id_line("abc") + "\nuser_pref(\"dom.push.serverURL\", \"ws://h/\");\n", "ws://h/", "abc"},
      {"server_without_id_fails", "user_pref(\"dom.push.serverURL\", \"ws://h/\");\n", std::nullopt, std::nullopt},
      {"later_id_wins", id_line("first") + "\n" + id_line("second") + "\n", kDefault, "second"},
      {"later_server_wins",
       "user_pref(\"dom.push.serverURL\", \"ws://a/\");\nuser_pref(\"dom.push.serverURL\", \"ws://b/\");\n" +
           id_line("x") + "\n",
       "ws://b/", "x"},
      {"rejected_line_after_good_fails", id_line("abc") + "\n" + id_line("") + "\n", std::nullopt, std::nullopt},
      {"rejected_server_after_good_fails", id_line("abc") + "\nuser_pref(\"dom.push.serverURL\", x);\n", std::nullopt,
       std::nullopt},
      {"leading_blank_ignored", " " + id_line("blank") + "\n" + id_line("kept") + "\n", kDefault, "kept"},
      {"leading_blank_only_fails", " " + id_line("blank") + "\n", std::nullopt, std::nullopt},
      {"other_word_ignored", "pref(\"dom.push.userAgentID\", \"p\");\n" + id_line("kept") + "\n", kDefault, "kept"},
      {"tab_before_prefix_ignored", "\t" + id_line("tab") + "\n", std::nullopt, std::nullopt},
      {"name_case_sensitive", "user_pref(\"dom.push.useragentid\", \"abc\");\n", std::nullopt, std::nullopt},
      {"prefix_case_sensitive", "User_pref(\"dom.push.userAgentID\", \"abc\");\n", std::nullopt, std::nullopt},
      {"longer_server_name_taken", "user_pref(\"dom.push.serverURLx\", \"v\");\n" + id_line("abc") + "\n", "v", "abc"},
      {"longer_id_name_taken", "user_pref(\"dom.push.userAgentIDextra\", \"q\");\n", kDefault, "q"},
      {"no_blank_needed", "user_pref(\"dom.push.userAgentID\",\"abc\");\n", kDefault, "abc"},
      {"blanks_kept", id_line(" abc ") + "\n", kDefault, " abc "},
      {"value_without_closing_quote_runs_to_end", "user_pref(\"dom.push.userAgentID\", \"abc", kDefault, "abc"},
      {"value_without_closing_quote_keeps_tail", "user_pref(\"dom.push.userAgentID\", \"abc);\n", kDefault, "abc);"},
      {"empty_id_fails", id_line("") + "\n", std::nullopt, std::nullopt},
      {"unquoted_id_fails", "user_pref(\"dom.push.userAgentID\", abc);\n", std::nullopt, std::nullopt},
      {"name_only_fails", "user_pref(\"dom.push.userAgentID\"\n" + id_line("later") + "\n", std::nullopt, std::nullopt},
      {"unquoted_server_fails", "user_pref(\"dom.push.serverURL\", x);\n" + id_line("abc") + "\n", std::nullopt,
       std::nullopt},
      {"empty_server_accepted", "user_pref(\"dom.push.serverURL\", \"\");\n" + id_line("abc") + "\n", "", "abc"},
      {"escaped_quote_ends_value", "user_pref(\"dom.push.userAgentID\", \"ab\\\"cd\");\n", kDefault, "ab\\"},
      {"tail_may_hold_quotes", id_line("abc") + " // \"note\" \"more\"\n", kDefault, "abc"},
      {"backslash_is_ordinary", id_line("a\\nb") + "\n", kDefault, "a\\nb"},
      {"crlf_endings", "// comment\r\nuser_pref(\"dom.push.serverURL\", \"ws://h/\");\r\n" + id_line("abc") + "\r\n",
       "ws://h/", "abc"},
      {"last_line_without_ending", "// x\n" + id_line("abc"), kDefault, "abc"},
      {"cr_at_end_without_lf_is_in_tail", id_line("abc") + "\r", kDefault, "abc"},
      {"cr_inside_value_kept", "user_pref(\"dom.push.userAgentID\", \"ab\rc\");\n", kDefault, "ab\rc"},
      {"invalid_utf8_before_id_fails", "// \xff\xfe\n" + id_line("abc") + "\n", std::nullopt, std::nullopt},
      {"invalid_utf8_after_id_keeps_earlier_lines", id_line("abc") + "\n// \xc3\x28\n" + id_line("unread") + "\n",
       kDefault, "abc"},
      {"overlong_encoding_is_invalid", "// \xc0\xaf\n" + id_line("abc") + "\n", std::nullopt, std::nullopt},
      {"surrogate_encoding_is_invalid", "// \xed\xa0\x80\n" + id_line("abc") + "\n", std::nullopt, std::nullopt},
      {"valid_multibyte_text", "// caf\xc3\xa9 \xf0\x9f\xa6\x8a\n" + id_line("\xc3\xa9t\xc3\xa9") + "\n", kDefault,
       "\xc3\xa9t\xc3\xa9"},
      {"empty_file_fails", "", std::nullopt, std::nullopt},
      {"blank_lines_and_comments", "\n\n// user_pref(\"dom.push.userAgentID\", \"c\");\n\n" + id_line("abc") + "\n\n",
       kDefault, "abc"},
      {"nul_byte_in_other_line", std::string("// a\0b\n", 7) + id_line("abc") + "\n", kDefault, "abc"},
      // Lines that cross the 8 KiB read buffer, and one longer than it.
      {"line_across_buffer_boundary", std::string(8180, '/') + "\n" + id_line("across") + "\n", kDefault, "across"},
      {"line_longer_than_buffer", "// " + std::string(20000, 'x') + "\n" + id_line("after") + "\n", kDefault, "after"},
      {"id_value_longer_than_buffer", id_line(std::string(9000, 'v')) + "\n", kDefault, std::string(9000, 'v')},
      {"crlf_split_by_buffer_boundary", std::string(8191, '/') + "\r\n" + id_line("split") + "\r\n", kDefault, "split"},
      // Other lines cost no memory whatever their length; the two lines that are kept have a
      // ceiling, past which the file reads as if it ended before them.
      {"line_far_longer_than_the_ceiling", "// " + std::string(3 * kCeiling, 'x') + "\n" + id_line("after") + "\n",
       kDefault, "after"},
      {"preference_line_far_longer_than_the_ceiling",
       "user_pref(\"other\", \"" + std::string(3 * kCeiling, 'x') + "\");\n" + id_line("after") + "\n", kDefault,
       "after"},
      {"id_line_at_the_ceiling", id_line(std::string(kCeiling - id_line("").size(), 'v')) + "\n", kDefault,
       std::string(kCeiling - id_line("").size(), 'v')},
      {"id_line_past_the_ceiling_fails", id_line(std::string(kCeiling, 'v')) + "\n", std::nullopt, std::nullopt},
      {"server_line_past_the_ceiling_ends_the_file",
       id_line("abc") + "\nuser_pref(\"dom.push.serverURL\", \"" + std::string(kCeiling, 'u') + "\");\n" +
           id_line("unread") + "\n",
       kDefault, "abc"},
  };
}

class ReadPushPreferences : public ::testing::TestWithParam<ReadCase> {};

// Each case runs as a test of its own with its own profile folder, so no case sees the prefs.js of
// another.
TEST_P(ReadPushPreferences, GivesValuesOfTheLines) {
  const ReadCase& test_case = GetParam();
  test_support::TemporaryDirectory profile;
  // The bytes must reach the disk unchanged, since several cases turn on CR, NUL or invalid UTF-8.
  // write_file opens the file in binary mode for that.
  test_support::write_file(profile.path() / "prefs.js", test_case.content);

  const auto preferences = read_push_preferences(profile.path());

  if (!test_case.user_agent_id) {
    EXPECT_FALSE(preferences.has_value());
    return;
  }
  // ASSERT rather than EXPECT: the lines below dereference the result, which is undefined when it
  // holds an error.
  ASSERT_TRUE(preferences.has_value());
  EXPECT_EQ(preferences->server_url, *test_case.server_url);
  EXPECT_EQ(preferences->user_agent_id, *test_case.user_agent_id);
}

// Names each test after its case instead of its index, so that a failure tells which line shape
// broke and cases can be added in the middle without renaming the others.
INSTANTIATE_TEST_SUITE_P(Lines, ReadPushPreferences, ::testing::ValuesIn(read_cases()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// Each failure tells why, and says it in words unless its own line has said it already.
TEST(ReadPushPreferencesFile, AFailureTellsWhy) {
  using Kind = preferences::ReadFailure::Kind;
  using Stop = textfile::LineReadError::Kind;
  struct Case {
    const char* name;
    std::string content;
    Kind kind;
    // Set when the reading broke off before the end of the file. It stands apart from kind: a bad
    // line ahead of the ID gives NoUserAgentId together with NotUtf8.
    std::optional<Stop> stopped;
    // Only a part of the expected description, looked up with find. nullptr demands that describe
    // returns nothing at all.
    const char* words;  // nullptr: none
  };
  const Case cases[] = {
      {"no ID line", "// only a comment\n", Kind::NoUserAgentId, std::nullopt,
       "holds no line starting user_pref(\"dom.push.userAgentID"},
      {"a line that is not UTF-8 first", "// \xff\n" + id_line("abc") + "\n", Kind::NoUserAgentId, Stop::NotUtf8,
       "before the reading stopped: a line is not valid UTF-8"},
      {"an empty ID", id_line("") + "\n", Kind::RejectedEntry, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // The checks below are the same lines for every case, so the name has to be added to their
    // failure messages.
    SCOPED_TRACE(c.name);
    test_support::TemporaryDirectory profile;
    test_support::write_file(profile.path() / "prefs.js", c.content);
    const auto read = read_push_preferences(profile.path());
    // A failed ASSERT leaves the whole test, so the remaining cases and the missing-file check
    // below do not run either.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind);
    // Compares presence first. Past this line both optionals are set or both are empty, so testing
    // c.stopped is enough before dereferencing the two.
    ASSERT_EQ(read.error().stopped.has_value(), c.stopped.has_value());
    if (c.stopped) {
      EXPECT_EQ(read.error().stopped->kind, *c.stopped);
    }
    const std::optional<std::string> words = preferences::describe(read.error());
    // Holds presence equal to c.words, which makes words-> valid in the branch below.
    ASSERT_EQ(words.has_value(), c.words != nullptr);
    if (c.words != nullptr) {
      EXPECT_NE(words->find(c.words), std::string::npos) << *words;
    }
  }

  // The folder exists but has no prefs.js, so the failure comes from opening the file and carries
  // the system's error.
  test_support::TemporaryDirectory empty;
  const auto missing = read_push_preferences(empty.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::CannotOpen);
  ASSERT_TRUE(missing.error().os.has_value());
  EXPECT_TRUE(platform::is_not_found(*missing.error().os));
  // The system's wording differs between platforms, so the expected text is built from the same
  // error through io_error_text and can be compared whole.
  EXPECT_EQ(preferences::describe(missing.error()),
            "prefs.js could not be opened: " + platform::io_error_text(*missing.error().os));
}

TEST(ReadPushPreferencesFile, MissingFileFails) {
  test_support::TemporaryDirectory profile;
  EXPECT_FALSE(read_push_preferences(profile.path()).has_value());
  // A read must not create the file it failed to find.
  EXPECT_TRUE(test_support::entry_names(profile.path()).empty());
}

// Here the folder itself is absent, not just the file in it.
TEST(ReadPushPreferencesFile, MissingProfileDirectoryFails) {
  test_support::TemporaryDirectory base;
  EXPECT_FALSE(read_push_preferences(base.path() / "gone").has_value());
}

// On Linux a directory can be opened for reading and only the read fails, so this reaches a
// failure that the missing-file tests do not.
TEST(ReadPushPreferencesFile, DirectoryNamedPrefsJsFails) {
  test_support::TemporaryDirectory profile;
  std::filesystem::create_directory(profile.path() / "prefs.js");
  EXPECT_FALSE(read_push_preferences(profile.path()).has_value());
}

TEST(ReadPushPreferencesFile, LeavesTheFileAsItWas) {
  test_support::TemporaryDirectory profile;
  // CRLF endings would show any rewriting of the file with converted line ends.
  const std::string content = "// c\r\n" + id_line("abc") + "\r\n";
  test_support::write_file(profile.path() / "prefs.js", content);
  ASSERT_TRUE(read_push_preferences(profile.path()).has_value());
  EXPECT_EQ(test_support::read_file(profile.path() / "prefs.js"), content);
  // Catches a temporary or lock file left beside prefs.js.
  EXPECT_EQ(test_support::entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
}

TEST(ReadPushPreferencesFile, DefaultServerIsSecureWebSocketWithRootPath) {
  const std::string_view url = kDefaultPushServerUrl;
  ASSERT_TRUE(url.starts_with("wss://"));
  const std::string_view rest = url.substr(6);
  // substr throws when given npos, so the slash must be known to exist before the next line.
  ASSERT_NE(rest.find('/'), std::string_view::npos);
  EXPECT_EQ(rest.substr(rest.find('/')), "/");
}

}  // namespace
