// The lines that reading and rewriting prefs.js print, seen from a child process running
// the prefs-driver mode with its standard output and error captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "test_files.h"

namespace {

using test_support::encode_argument;
using test_support::encode_path;
using test_support::read_file;
using test_support::TemporaryDirectory;
using test_support::write_file;

// Gives the line without its end, so that a test can add LF or CRLF itself. The value goes in as
// it is, without escaping.
std::string id_line(std::string_view value) {
  return "user_pref(\"dom.push.userAgentID\", \"" + std::string(value) + "\");";
}

// A nonzero exit code is an ordinary result and is handed back for the test to check. Having no
// result at all throws, which fails the test.
test_support::ChildResult run_driver(const std::vector<std::string>& arguments) {
  auto result = test_support::run_helper("prefs-driver", arguments);
  if (!result) throw std::runtime_error("the prefs driver did not start or did not end in time");
  return *result;
}

struct ReadMessageCase {
  // Becomes part of the test's name, so it must be unique among the cases and hold nothing but
  // letters, digits and underscores.
  const char* name;
  std::string content;
  int exit_code;
  std::string output;
  std::string error;
};

// A successful read exits with 0 and prints the values; the other rows exit with 3 and print
// nothing on standard output. Since a reported and a silent failure share that code, standard
// error alone tells them apart.
std::vector<ReadMessageCase> read_message_cases() {
  // This line and the next name their preference but give a value without quotes, so no value is
  // found in them.
  const std::string no_server = "user_pref(\"dom.push.serverURL\", ws://h/);";
  const std::string no_id = "user_pref(\"dom.push.userAgentID\", abc);";
  // Here the quotes are present with nothing between them, which has a message of its own.
  const std::string empty_id = id_line("");
  // The order of lines matters in several rows. A good ID does not save the read from an empty one
  // after it, and of two bad lines the first alone is reported. The byte 0xff cannot occur in
  // UTF-8, and the bad ID line after it goes unreported.
  return {
      {"values_on_success", "user_pref(\"dom.push.serverURL\", \"ws://h/\");\n" + id_line("abc") + "\n", 0,
       "server_url=ws://h/\nuser_agent_id=abc\n", ""},
      {"no_server_url", no_server + "\n" + id_line("abc") + "\n", 3, "", "No serverURL found in " + no_server + "\n"},
      {"no_user_agent_id", no_id + "\n", 3, "", "No userAgentID found in " + no_id + "\n"},
      {"empty_user_agent_id", id_line("abc") + "\n" + empty_id + "\n", 3, "",
       "Empty userAgentID found in " + empty_id + "\n"},
      {"line_shown_without_its_cr", empty_id + "\r\n", 3, "", "Empty userAgentID found in " + empty_id + "\n"},
      {"first_rejection_ends_the_read", no_id + "\n" + no_server + "\n", 3, "",
       "No userAgentID found in " + no_id + "\n"},
      {"no_id_line_is_silent", "user_pref(\"dom.push.serverURL\", \"ws://h/\");\n", 3, "", ""},
      {"invalid_utf8_is_silent", "// \xff\n" + no_id + "\n", 3, "", ""},
      {"empty_file_is_silent", "", 3, "", ""},
  };
}

class ReadMessages : public ::testing::TestWithParam<ReadMessageCase> {};

TEST_P(ReadMessages, PrintsTheRejectedLine) {
  const ReadMessageCase& test_case = GetParam();
  TemporaryDirectory profile;
  write_file(profile.path() / "prefs.js", test_case.content);
  const auto result = run_driver({"read", encode_path(profile.path())});
  EXPECT_EQ(result.exit_code, test_case.exit_code);
  EXPECT_EQ(result.output, test_case.output);
  // Whole streams are compared, so an extra line fails the test as a missing one does.
  EXPECT_EQ(result.error, test_case.error);
}

// A case then appears as, for example, Lines/ReadMessages.PrintsTheRejectedLine/no_server_url.
INSTANTIATE_TEST_SUITE_P(Lines, ReadMessages, ::testing::ValuesIn(read_message_cases()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// Reading treats a missing file like one without an ID line: exit code 3 and no message. Updating,
// further down, does report it.
TEST(ReadMessagesFile, MissingFileIsSilent) {
  TemporaryDirectory profile;
  const auto result = run_driver({"read", encode_path(profile.path())});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, "");
}

// Equal IDs end the update before its first message, so even the "Need to update" line is absent.
TEST(UpdateMessages, SameIdTouchesNothing) {
  TemporaryDirectory profile;
  // Without prefs.js an attempt to open it would be reported.
  const auto result = run_driver({"update", encode_path(profile.path()), "same", "same"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(test_support::entry_names(profile.path()).empty());
}

TEST(UpdateMessages, IdsDifferingInCaseAreRewritten) {
  TemporaryDirectory profile;
  write_file(profile.path() / "prefs.js", id_line("abc") + "\n");
  // The current ID comes first and the new one second. They are compared exactly, so abc and ABC
  // count as different.
  const auto result = run_driver({"update", encode_path(profile.path()), "abc", "ABC"});
  EXPECT_EQ(result.output, "Need to update abc -> ABC\n");
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(read_file(profile.path() / "prefs.js"), id_line("ABC") + "\n");
}

TEST(UpdateMessages, NewIdWritten) {
  TemporaryDirectory profile;
  write_file(profile.path() / "prefs.js", "// head\n" + id_line("old") + "\n");
  const auto result = run_driver({"update", encode_path(profile.path()), "old", "new"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "Need to update old -> new\n");
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(read_file(profile.path() / "prefs.js"), "// head\n" + id_line("new") + "\n");
}

TEST(UpdateMessages, InvalidLinesReportedAndCopied) {
  TemporaryDirectory profile;
  // Both this line and the next contain the preference's name without having the plain form that
  // can be modified: one is a comment, the other has an escaped quote inside its value.
  const std::string comment = "// dom.push.userAgentID lives below";
  const std::string escaped = "user_pref(\"dom.push.userAgentID\", \"a\\\"b\");";
  write_file(profile.path() / "prefs.js", comment + "\r\n" + id_line("old") + "\r\n" + escaped + "\r\n");
  const auto result = run_driver({"update", encode_path(profile.path()), "old", "new"});
  EXPECT_EQ(result.output, "Need to update old -> new\n");
  // The lines are reported in file order and without their CR.
  EXPECT_EQ(result.error,
            "Invalid line for modification: " + comment + "\nInvalid line for modification: " + escaped + "\n");
  // The input ends its lines with CRLF and the result with LF, on copied and replaced lines alike.
  EXPECT_EQ(read_file(profile.path() / "prefs.js"), comment + "\n" + id_line("new") + "\n" + escaped + "\n");
}

TEST(UpdateMessages, RefusedIdReportedAndNotWritten) {
  struct Refused {
    std::string id;
    std::string shown;  // a received ID is echoed on one line
  };
  for (const Refused& refused : {Refused{"a\"b", "a\"b"}, Refused{"a\nb", "a\\nb"}, Refused{"a\\b", "a\\b"},
                                 Refused{"a\x1b[2Jb", "a\\u001b[2Jb"}}) {
    const std::string& id = refused.id;
    TemporaryDirectory profile;
    const std::string content = id_line("old") + "\n";
    write_file(profile.path() / "prefs.js", content);
    // The new ID is encoded for the command line because it can hold quotes, line breaks and
    // control characters.
    const auto result = run_driver({"update", encode_path(profile.path()), "old", encode_argument(id)});
    EXPECT_EQ(result.output, "Need to update old -> " + refused.shown + "\n");
    EXPECT_TRUE(result.error.starts_with("Error rewriting preferences file: ")) << result.error;
    // Exactly one line break, the final one, even when the refused ID contains one itself.
    EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
    EXPECT_EQ(read_file(profile.path() / "prefs.js"), content);
    // No temporary copy may stay behind after a refusal.
    EXPECT_EQ(test_support::entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
  }
}

TEST(UpdateMessages, MissingPrefsJsReportsNotFound) {
  TemporaryDirectory profile;
  // Opening the same missing path here yields the platform's own error, so the expected text below
  // needs no fixed wording or code for each system.
  const auto expected = platform::open_existing_shared_read(profile.path() / "prefs.js");
  ASSERT_FALSE(expected.has_value());
  const auto result = run_driver({"update", encode_path(profile.path()), "old", "new"});
  // A failed rewrite is reported on standard error but leaves the exit code at 0, unlike a failed
  // read.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "Need to update old -> new\n");
  EXPECT_EQ(result.error, "Error rewriting preferences file: " + platform::io_error_text(expected.error()) + "\n");
  EXPECT_TRUE(test_support::entry_names(profile.path()).empty());
}

}  // namespace
