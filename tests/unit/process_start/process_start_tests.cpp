// Starting real processes: the stub browser's own record shows what it received.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "main/browser_executable.h"
#include "main/browser_launch.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "stub_record.h"
#include "support/qemu_user.h"
#include "test_support.h"

namespace {

using test_support::native;
using test_support::Native;

// Starts the stub browser through platform::start_process and wendrel::launch_browser and compares
// what it recorded with what was passed. The fixture names a record file in the environment, which
// has to happen before the start because the stub inherits it; only_start() then waits for the
// record. Tests of the profile lock poll the lock file or the stub's output instead of relying on
// fixed delays. This limit bounds each of those waits.
constexpr std::chrono::seconds kRecordLimit{30};

// Through the emulator's script under qemu-user, which a test that checks the started program's
// own path accounts for.
std::filesystem::path stub_browser() {
  return test_support::startable_program(test_support::build_path(STUB_BROWSER_PATH));
}

class ProcessStart : public ::testing::Test {
 protected:
  void SetUp() override { use_record("record.txt"); }
  void TearDown() override { test_support::unset_environment("STUB_BROWSER_RECORD"); }

  // Call this before the start it is meant for. A new name gives a new file, which is what lets
  // only_start() insist on a single record when one test starts several stubs.
  void use_record(const std::string& name) {
    record_ = directory_.path() / name;
    test_support::set_environment("STUB_BROWSER_RECORD", record_.native());
  }

  // The one start recorded in the current record file.
  stub_record::Start only_start() {
    const auto starts = stub_record::wait_for(record_, 1, kRecordLimit);
    if (!starts) {
      // A fatal assertion cannot be used in a function that returns a value, so the failure is
      // noted and the caller goes on with an empty record.
      ADD_FAILURE() << "the stub wrote no record within the time limit";
      return {};
    }
    EXPECT_EQ(starts->size(), 1u);
    return starts->front();
  }

  test_support::TemporaryDirectory directory_;
  std::filesystem::path record_;
};

std::vector<std::vector<Native>> argument_cases() {
  std::vector<std::vector<Native>> cases = {
      {},
      {native("")},
      {native("plain")},
      {native("two words")},
      {native("tab\there")},
      {native("\"quoted\"")},
      {native("say \"hi\" twice \"")},
      {native(""), native("between empty"), native("")},
      {native("-x"), native("--long=value with blank"), native("  leading and trailing  ")},
  };
  // Each hard argument goes alone first and then all go together, so a failure of one argument can
  // be told from a failure between neighbours.
  for (const Native& argument : test_support::platform_hard_arguments()) cases.push_back({argument});
  cases.push_back(test_support::platform_hard_arguments());
  return cases;
}

TEST_F(ProcessStart, ChildReceivesExactlyTheArguments) {
  const auto cases = argument_cases();
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE("case " + std::to_string(index));
    // With one shared file, the second case would find two records and only_start() would return
    // the first case's arguments.
    use_record("record-" + std::to_string(index) + ".txt");
    const auto started = platform::start_process(stub_browser(), cases[index]);
    ASSERT_TRUE(started) << platform::io_error_text(started.error());
    const stub_record::Start start = only_start();
    EXPECT_EQ(start.arguments, cases[index]);
    EXPECT_EQ(start.program, stub_browser().native());
  }
}

TEST_F(ProcessStart, ProgramPathWithBlanksStartsThatProgram) {
  // A path cut at the first blank of this folder name would end in "install", which the test never
  // creates, so the wrong program cannot start by accident.
  const std::filesystem::path folder = directory_.path() / native("install dir with blanks");
  std::filesystem::create_directory(folder);
  const std::filesystem::path copy = folder / wendrel::browser_executable_name();
  std::filesystem::copy_file(stub_browser(), copy);

  const auto started = platform::start_process(copy, {native("--only")});
  ASSERT_TRUE(started) << platform::io_error_text(started.error());
  const stub_record::Start start = only_start();
  EXPECT_EQ(start.program, copy.native());
  EXPECT_EQ(start.arguments, std::vector<Native>{native("--only")});
}

TEST_F(ProcessStart, StandardStreamsAreInherited) {
  const std::filesystem::path streams = directory_.path() / native("streams.txt");
  test_support::set_environment("STUB_BROWSER_SAY", native("said by the stub"));
  {
    // The inner block limits the redirection to the start itself: the stub keeps the streams it
    // inherited, while later test output goes to its usual place.
    const test_support::RedirectedStandardStreams redirected(streams);
    const auto started = platform::start_process(stub_browser(), {});
    ASSERT_TRUE(started) << platform::io_error_text(started.error());
  }
  test_support::unset_environment("STUB_BROWSER_SAY");
  // The record serves here only as a signal. The streams file is read once, right afterwards, so
  // the stub has to write its text before its record.
  static_cast<void>(only_start());

  std::ifstream stream(streams, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  std::erase(text, '\r');  // text mode of the C runtime on Windows
  EXPECT_EQ(text, "said by the stub\nsaid by the stub\n");
}

TEST_F(ProcessStart, MissingExecutableIsNotFound) {
  if (test_support::under_qemu_user()) GTEST_SKIP() << test_support::kQemuUserFailedExec;
  const std::filesystem::path missing = directory_.path() / native("no such dir") / wendrel::browser_executable_name();
  const auto started = platform::start_process(missing, {native("--profile"), native("x")});
  ASSERT_FALSE(started);
  EXPECT_TRUE(platform::is_not_found(started.error())) << platform::io_error_text(started.error());
  // The temporary directory is new for each test, so a record here could only come from a program
  // that ran after all.
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(ProcessStart, FileThatIsNoProgramFailsToStart) {
  if (test_support::under_qemu_user()) GTEST_SKIP() << test_support::kQemuUserFailedExec;
  const std::filesystem::path fake = directory_.path() / wendrel::browser_executable_name();
  // On POSIX the new file also lacks execute permission, so the reason for the refusal differs
  // between platforms. The test therefore asks only for an error other than "not found".
  std::ofstream(fake) << "not a program\n";
  const auto started = platform::start_process(fake, {});
  ASSERT_FALSE(started);
  EXPECT_FALSE(platform::is_not_found(started.error())) << platform::io_error_text(started.error());
}

// Whether parent.lock opens the way the helper's running check opens it, polled until it gives
// `wanted` or the limit passes.
bool wait_for_lock_state(const std::filesystem::path& lock_file, bool wanted_held) {
  const auto deadline = std::chrono::steady_clock::now() + kRecordLimit;
  for (;;) {
    // Every failure to open counts as held, whatever the error. Waiting for the free state
    // therefore needs an open that succeeds.
    const bool held = !platform::open_lock_file_shared_read(lock_file).has_value();
    if (held == wanted_held) return true;
    // The limit is checked after the look, so even a late call looks at the lock at least once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string file_text(const std::filesystem::path& file) {
  // A file that does not exist yet reads as empty text, so wait_for_text() can start polling
  // before the output appears.
  std::ifstream stream(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

TEST_F(ProcessStart, StubStartedAsBrowserHoldsTheLockUntilReleased) {
  const std::filesystem::path profile = directory_.path() / native("profile");
  std::filesystem::create_directory(profile);
  const std::filesystem::path release = directory_.path() / native("release");
  // The hold is longer than the 30 s that wait_for_lock_state() allows, so after a prompt start a
  // lock that comes free in time was freed by the release file and not by the hold running out.
  test_support::set_environment("STUB_BROWSER_HOLD_SECONDS", native("60"));
  test_support::set_environment("STUB_BROWSER_RELEASE_FILE", release.native());
  const auto started = platform::start_process(stub_browser(), {native("--profile"), profile.native()});
  // The running stub has its own copy of the environment. Clearing the variables before the
  // assertion keeps them from later starts even when this one failed.
  test_support::unset_environment("STUB_BROWSER_HOLD_SECONDS");
  test_support::unset_environment("STUB_BROWSER_RELEASE_FILE");
  ASSERT_TRUE(started) << platform::io_error_text(started.error());

  static_cast<void>(only_start());  // written once the lock is held
  EXPECT_FALSE(platform::open_lock_file_shared_read(profile / native("parent.lock")));
  std::ofstream(release) << "go\n";
  EXPECT_TRUE(wait_for_lock_state(profile / native("parent.lock"), false));
}

// Waits up to the record limit for `text` in the file; false if it never came.
bool wait_for_text(const std::filesystem::path& file, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kRecordLimit;
  while (file_text(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(ProcessStart, StubHoldModeHoldsTheLockForTheGivenTime) {
  using std::chrono::steady_clock;
  for (const Native& kind : test_support::lock_kind_options()) {
    SCOPED_TRACE(std::filesystem::path(kind).string());
    // The stub takes the lock after `started` and prints HOLDING after taking it; so a look at the
    // lock after HOLDING and before `started` + the hold time must find it held. A look that comes
    // later (a slow start under load) proves nothing, and the stub is tried again with a longer
    // hold, instead of the verdict resting on how fast the start was.
    bool seen_held = false;
    // The holds are 2, 4, 8 and 16 s, and the loop ends with the first one in which the lock was
    // seen held.
    for (long hold = 2; !seen_held && hold <= 16; hold *= 2) {
      const test_support::TemporaryDirectory profile;
      const std::filesystem::path lock_file = profile.path() / native("parent.lock");
      const std::filesystem::path output = directory_.path() / native("hold-output-" + std::to_string(hold) + ".txt");
      const std::string seconds = std::to_string(hold);
      std::vector<Native> arguments = {native("--hold-lock"), profile.path().native(), native("--seconds"),
                                       native(seconds)};
      // An empty kind means no option at all; passed on, it would reach the stub as an empty
      // argument.
      if (!kind.empty()) arguments.push_back(kind);
      const auto started = steady_clock::now();
      {
        const test_support::RedirectedStandardStreams redirected(output);
        const auto launched = platform::start_process(stub_browser(), arguments);
        ASSERT_TRUE(launched) << platform::io_error_text(launched.error());
      }
      ASSERT_TRUE(wait_for_text(output, "HOLDING"));
      // The look comes before the clock is read. With a hold of 2 s, a look at 1.9 s and a clock
      // at 2.1 s merely give no verdict; in the reverse order, a clock at 1.9 s and a look at 2.1
      // s would report a false failure.
      seen_held = !platform::open_lock_file_shared_read(lock_file).has_value();
      const bool inside_the_hold = steady_clock::now() - started < std::chrono::seconds(hold);
      EXPECT_TRUE(seen_held || !inside_the_hold) << "free while the stub still holds it";

      // Free again by itself, and not before the hold time was over.
      EXPECT_TRUE(wait_for_lock_state(lock_file, false));
      // The time runs from before the start, so it includes the start-up: a lock taken at 0.3 s
      // for 2 s comes free at about 2.3 s, which still satisfies the check.
      EXPECT_GE(steady_clock::now() - started, std::chrono::seconds(hold));
      // The output is read again because wait_for_text() may return as soon as the word is there,
      // before its line end has arrived.
      std::string text = file_text(output);
      std::erase(text, '\r');
      EXPECT_EQ(text, "HOLDING\n");
    }
    EXPECT_TRUE(seen_held) << "no look at the lock came within a hold of up to 16 s";
  }
}

// The derived fixture adds nothing; it gives the launch tests a suite name of their own with the
// same record handling.
class BrowserLaunch : public ProcessStart {};

TEST_F(BrowserLaunch, PassesTheThreeArgumentsWithTheProfileUnchanged) {
  const std::filesystem::path profile = directory_.path() / test_support::hard_directory_name();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  wendrel::launch_browser(stub_browser(), profile);
  // Both captures end before the first check, so that messages of failing checks are not swallowed
  // by them.
  const std::string output = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output, "Launching corvane\n");
  EXPECT_EQ(errors, "");

  const stub_record::Start start = only_start();
  const std::vector<Native> expected = {native("--receive-push-messages"), native("--profile"), profile.native()};
  EXPECT_EQ(start.arguments, expected);
}

TEST_F(BrowserLaunch, RelativeProfileStaysRelativeToTheSameDirectory) {
  const std::filesystem::path relative = std::filesystem::path(native("relative profile")) / native("dir");
  wendrel::launch_browser(stub_browser(), relative);
  const stub_record::Start start = only_start();
  ASSERT_EQ(start.arguments.size(), 3u);
  EXPECT_EQ(start.arguments[2], relative.native());
  // The unchanged text alone is not enough: the same relative path in another working directory
  // would name another profile.
  EXPECT_EQ(start.working_directory, std::filesystem::current_path().native());
}

TEST_F(BrowserLaunch, MissingExecutableIsReportedOnStandardError) {
  if (test_support::under_qemu_user()) GTEST_SKIP() << test_support::kQemuUserFailedExec;
  const std::filesystem::path missing = directory_.path() / wendrel::browser_executable_name();
  // A direct start of the same path supplies the expected error, so the system's wording need not
  // be written into the test. It also confirms that the failure is the "not found" one.
  const auto direct = platform::start_process(missing, {});
  ASSERT_FALSE(direct);
  ASSERT_TRUE(platform::is_not_found(direct.error()));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  wendrel::launch_browser(missing, directory_.path());
  const std::string output = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  // The launch line is expected even though the start fails; only the second stream tells the two
  // outcomes apart.
  EXPECT_EQ(output, "Launching corvane\n");
  EXPECT_EQ(errors, "Error launching Corvane: " + platform::io_error_text(direct.error()) + "\n");
}

}  // namespace
