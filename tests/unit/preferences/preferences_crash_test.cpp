// Ends a process that rewrites prefs.js at each step of the rewrite in turn (SIGKILL,
// TerminateProcess), and checks what must hold after an end at exactly that step: prefs.js is
// whole, the old file or the new one as the step says, and a temporary copy is left only in the
// window where it has a lasting name but is not yet prefs.js. And ends rewrites from another
// thread, as the helper's main thread does after a stop, while a rewrite waits at each step: the
// rewrite then fails unless its rename is done, and no temporary file is left in either case.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temporary_copies.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// About 400 kB, so that the copy is many writes, with the ID at the start, in the middle and at
// the end.
std::string prefs_with_id(std::string_view id) {
  const std::string id_line = "user_pref(\"dom.push.userAgentID\", \"" + std::string(id) + "\");\n";
  std::string text = "// Preferences file for the crash test.\n" + id_line;
  for (int i = 0; i < 5000; ++i) {
    text += "user_pref(\"filler.entry." + std::to_string(i) + "\", \"" +
            std::string(40, static_cast<char>('a' + i % 26)) + "\");\n";
    if (i == 2500) text += id_line;
  }
  return text + id_line;
}

std::vector<std::string> temporary_names(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& name : test_support::entry_names(directory)) {
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

// The bound is on reaching the step: start-up and a copy of the file, slow under sanitizers and
// Wine on a loaded machine.
bool wait_for_pause(const std::filesystem::path& output, const std::string& line) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    std::error_code error;
    if (std::filesystem::file_size(output, error) >= line.size() && !error &&
        test_support::read_file(output).find(line) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

struct StepCase {
  std::string_view step;
  bool prefs_is_new;      // the rename is done
  bool copy_has_a_name;   // the copy has a name that outlives the process, wherever it is made
  bool copy_is_complete;  // every line is in the copy
};

void PrintTo(const StepCase& step, std::ostream* stream) { *stream << step.step; }

// A profile whose prefs.js holds the old ID, to be rewritten with the new one.
class AtStep : public ::testing::TestWithParam<StepCase> {
 protected:
  void SetUp() override { test_support::write_file(prefs, old_file); }

  test_support::TemporaryDirectory profile;
  test_support::TemporaryDirectory scratch;
  const std::filesystem::path prefs = profile.path() / "prefs.js";
  const std::string old_file = prefs_with_id("11111111-old");
  const std::string new_file = prefs_with_id("22222222-new");
};

class KillAtStep : public AtStep {};

TEST_P(KillAtStep, PrefsJsIsWholeAndACopyIsLeftOnlyWhileNamed) {
  const StepCase& step = GetParam();

  auto child = test_support::start_helper(
      "prefs-driver", {"pause-at", std::string(step.step), test_support::encode_path(profile.path()), "22222222-new"},
      scratch.path() / "out.txt", scratch.path() / "err.txt");
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(wait_for_pause(scratch.path() / "out.txt", "Rewrite paused at " + std::string(step.step) + "\n"))
      << test_support::read_file(scratch.path() / "err.txt");
  ASSERT_FALSE(child->wait(std::chrono::milliseconds(0)).has_value())
      << "the driver ended by itself: " << test_support::read_file(scratch.path() / "err.txt");
  child->kill();

  EXPECT_EQ(test_support::read_file(prefs), step.prefs_is_new ? new_file : old_file);
  const bool copy_outlives =
      step.copy_has_a_name || (!step.prefs_is_new && !test_support::unnamed_copies_go_with_the_process(profile.path()));
  const auto left = temporary_names(profile.path());
  if (!copy_outlives) {
    EXPECT_EQ(left, std::vector<std::string>{});
    return;
  }
  // The one window the rewrite cannot close against a kill: the copy is left, and is the copy.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(test_support::read_file(profile.path() / left.front()), step.copy_is_complete ? new_file : "");
}

constexpr std::array kSteps = {
    StepCase{"temporary-made", false, false, false}, StepCase{"lines-copied", false, false, true},
    StepCase{"flushed", false, false, true},         StepCase{"named", false, true, true},
    StepCase{"renamed", true, false, true},          StepCase{"directory-synced", true, false, true}};

std::string step_test_name(const ::testing::TestParamInfo<StepCase>& param) {
  std::string name(param.param.step);
  std::erase(name, '-');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Steps, KillAtStep, ::testing::ValuesIn(kSteps), step_test_name);

class EndAtStep : public AtStep {};

TEST_P(EndAtStep, RewriteFailsUnlessRenamedAndLeavesNoCopy) {
  const StepCase& step = GetParam();

  const auto result = test_support::run_helper(
      "prefs-driver", {"end-at", std::string(step.step), test_support::encode_path(profile.path()), "22222222-new"},
      std::chrono::seconds(120));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << result->error;
  EXPECT_EQ(result->output, step.prefs_is_new ? "ended\nrewritten\n" : "ended\nfailed: the helper is stopping\n");
  EXPECT_EQ(test_support::read_file(prefs), step.prefs_is_new ? new_file : old_file);
  EXPECT_EQ(temporary_names(profile.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Steps, EndAtStep, ::testing::ValuesIn(kSteps), step_test_name);

// Every name drawn for the copy is taken, so the rewrite goes on drawing (up to 65 536 times): an
// end of rewrites between two attempts neither waits for the rest of them nor lets another one
// give a name.
TEST(EndWhileNaming, EndsBetweenTwoAttemptsAndTheRewriteStopsAtTheNext) {
  const test_support::TemporaryDirectory profile;
  const std::string old_file = prefs_with_id("11111111-old");
  test_support::write_file(profile.path() / "prefs.js", old_file);
  test_support::write_file(profile.path() / ".tmpTAKEN", "someone else's");

  const auto result = test_support::run_helper(
      "prefs-driver", {"end-while-naming", test_support::encode_path(profile.path()), "22222222-new"},
      std::chrono::seconds(120));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << result->error;
  EXPECT_EQ(result->output, "ended\ndraws=10\nfailed: the helper is stopping\n");
  EXPECT_EQ(test_support::read_file(profile.path() / "prefs.js"), old_file);
  EXPECT_EQ(temporary_names(profile.path()), std::vector<std::string>{".tmpTAKEN"});
  EXPECT_EQ(test_support::read_file(profile.path() / ".tmpTAKEN"), "someone else's");
}

}  // namespace
