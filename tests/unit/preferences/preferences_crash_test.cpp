// Kills a process that rewrites a large prefs.js over and over at random moments, and checks
// after every kill that prefs.js is whole, exactly the old file or exactly the new one, and that
// the kill left no temporary file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "preferences/preferences_rewrite.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// About 2 MB, with the ID at the start, in the middle and at the end.
std::string prefs_with_id(std::string_view id) {
  const std::string id_line = "user_pref(\"dom.push.userAgentID\", \"" + std::string(id) + "\");\n";
  std::string text = "// Large preferences file for the crash test.\n" + id_line;
  for (int i = 0; i < 27000; ++i) {
    text += "user_pref(\"filler.entry." + std::to_string(i) + "\", \"" +
            std::string(40, static_cast<char>('a' + i % 26)) + "\");\n";
    if (i == 13500) text += id_line;
  }
  return text + id_line;
}

int remove_temporary_files(const std::filesystem::path& directory) {
  int removed = 0;
  for (const auto& name : test_support::entry_names(directory)) {
    if (name.starts_with(".tmp")) removed += std::filesystem::remove(directory / name) ? 1 : 0;
  }
  return removed;
}

// The rewrite writes its copy into a file without a name: the driver's descriptor of it shows as
// a deleted entry of the profile directory.
bool writes_an_unnamed_copy(long process_id, const std::filesystem::path& profile) {
  std::error_code error;
  const std::filesystem::path descriptors = "/proc/" + std::to_string(process_id) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(profile.string() + "/") && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// The driver prints a line once its start-up is over.
bool wait_until_rewriting(const std::filesystem::path& output) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    std::error_code error;
    if (std::filesystem::file_size(output, error) > 0 && !error) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST(RewriteCrash, PrefsJsIsAlwaysTheOldOrTheNewFileWhole) {
  test_support::ScratchDirectory profile;
  test_support::ScratchDirectory scratch;
  const auto prefs = profile.path() / "prefs.js";
  const std::string first_id = "11111111-first";
  const std::string second_id = "22222222-second";
  const std::string first = prefs_with_id(first_id);
  const std::string second = prefs_with_id(second_id);
  test_support::write_file(prefs, first);

  // How long one rewrite takes here decides the range of the kill moments.
  const auto calibration_start = Clock::now();
  ASSERT_TRUE(preferences::rewrite_preferences(profile.path(), second_id).has_value());
  ASSERT_TRUE(preferences::rewrite_preferences(profile.path(), first_id).has_value());
  const auto one_rewrite = (Clock::now() - calibration_start) / 2;
  ASSERT_EQ(test_support::read_file(prefs), first);
  // Most kills land in the first rewrite, the rest in the second, after a finished one.
  const auto longest_delay = std::chrono::duration_cast<std::chrono::microseconds>(3 * one_rewrite / 2);

  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<long long> delay(0, longest_delay.count());
  const auto budget_end = Clock::now() + std::chrono::seconds(45);
  int kills = 0;
  int kills_during_a_rewrite = 0;
  int temporary_files_left = 0;
  int saw_first = 0;
  int saw_second = 0;
  bool holds_first = true;
  while (kills < 300 && Clock::now() < budget_end) {
    // The first rewrite of each run changes the file: to the other ID than the one it holds.
    const std::string& next_id = holds_first ? second_id : first_id;
    const std::string& then_id = holds_first ? first_id : second_id;
    auto child =
        test_support::Child::start(test_support::helper_program("prefs_driver"),
                                   {"rewrite-loop", test_support::encode_path(profile.path()), next_id, then_id},
                                   scratch.path() / "out.txt", scratch.path() / "err.txt");
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(wait_until_rewriting(scratch.path() / "out.txt"));
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ASSERT_FALSE(child->wait(std::chrono::milliseconds(0)).has_value())
        << "the driver ended by itself: " << test_support::read_file(scratch.path() / "err.txt");
    if (writes_an_unnamed_copy(child->process_id(), profile.path())) ++kills_during_a_rewrite;
    child->kill();
    ++kills;

    const std::string content = test_support::read_file(prefs);
    if (content == first) {
      ++saw_first;
      holds_first = true;
    } else if (content == second) {
      ++saw_second;
      holds_first = false;
    } else {
      FAIL() << "after kill " << kills << " prefs.js is neither file whole (" << content.size() << " bytes)";
    }
    // Only a kill in the moment between the copy taking its name and the rename can leave one.
    temporary_files_left += remove_temporary_files(profile.path());
  }

  // Slow builds (sanitizers) get fewer kills into the same time.
  EXPECT_GE(kills, 30);
  EXPECT_GT(kills_during_a_rewrite, kills / 10) << kills << " kills";
  EXPECT_GT(saw_first, 0);
  EXPECT_GT(saw_second, 0);
  EXPECT_LE(temporary_files_left, kills / 30) << kills << " kills";
  std::cout << kills << " kills, " << kills_during_a_rewrite << " during a rewrite, " << temporary_files_left
            << " temporary files left; one rewrite took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(one_rewrite).count() << " ms\n";
}

}  // namespace
