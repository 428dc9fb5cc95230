// The shared test support against the real file system and real child processes: this program
// is its own child, in the modes registered below.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/qemu_user.h"
#include "support/recorded_lines.h"
#include "support/temporary_directory.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::ChildStream;

// Room for a start under the sanitizers or Wine on a loaded machine; no verdict depends on it
// unless the child really hangs.
constexpr std::chrono::seconds kChildLimit{60};

// --- the child modes ---

// One whole line, flushed at once: the test reads it through a pipe.
void say(std::ostream& stream, const std::string& line) { stream << (line + "\n") << std::flush; }

// Exits with the code given as the first argument.
int exit_with(const std::vector<std::string>& arguments) { return std::atoi(arguments.at(0).c_str()); }

// Writes its first argument to standard output and its second to standard error, one line each.
int print_both(const std::vector<std::string>& arguments) {
  say(std::cout, arguments.at(0));
  say(std::cerr, arguments.at(1));
  return 0;
}

// Prints the variable named, or "<unset>".
int print_variable(const std::vector<std::string>& arguments) {
  const char* value = std::getenv(arguments.at(0).c_str());
  say(std::cout, value == nullptr ? "<unset>" : value);
  return 0;
}

// Echoes each input line back as "echo: LINE" until the input ends, then exits with 5.
int echo_lines(const std::vector<std::string>&) {
  for (std::string line; std::getline(std::cin, line);) say(std::cout, "echo: " + line);
  return 5;
}

// Makes a folder below the first argument, prints its path, and fills it with entries a test
// might leave: a read-only file, a folder that can be neither listed nor changed, inside one that
// cannot be changed; then lets the folder's owner end. As root it first becomes "nobody".
int locked_folder(const std::vector<std::string>& arguments) {
#ifndef _WIN32
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 3;
#endif
  const test_support::TemporaryDirectory folder("locked", arguments.at(0));
  say(std::cout, folder.path().string());
  fs::create_directories(folder.path() / "a" / "b");
  std::ofstream(folder.path() / "a" / "b" / "file") << "content";
  std::ofstream(folder.path() / "a" / "read-only") << "content";
  fs::permissions(folder.path() / "a" / "read-only", fs::perms::owner_read);
  fs::permissions(folder.path() / "a" / "b", fs::perms::none);
  fs::permissions(folder.path() / "a", fs::perms::owner_read | fs::perms::owner_exec);
  return 0;
}

// Runs until killed.
int run_forever(const std::vector<std::string>&) {
  say(std::cout, "running");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

[[maybe_unused]] const bool registered = test_support::register_child_mode("exit-with", &exit_with) &&
                                         test_support::register_child_mode("print-both", &print_both) &&
                                         test_support::register_child_mode("print-variable", &print_variable) &&
                                         test_support::register_child_mode("echo-lines", &echo_lines) &&
                                         test_support::register_child_mode("run-forever", &run_forever) &&
                                         test_support::register_child_mode("locked-folder", &locked_folder);

std::optional<test_support::ChildResult> run_mode(const std::string& mode, const std::vector<std::string>& arguments,
                                                  std::optional<std::vector<std::string>> environment = std::nullopt) {
  ChildOptions options;
  options.environment = std::move(environment);
  return test_support::run_child(test_support::this_program(), arguments, kChildLimit,
                                 test_support::child_mode_options(mode, std::move(options)).environment);
}

ChildOptions streams(ChildStream input, ChildStream output) {
  ChildOptions options;
  options.input = std::move(input);
  options.output = std::move(output);
  return options;
}

ChildProcess start_mode(const std::string& mode, const std::vector<std::string>& arguments, ChildOptions options = {}) {
  auto started = ChildProcess::start(test_support::this_program(), arguments,
                                     test_support::child_mode_options(mode, std::move(options)));
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// --- temporary folders ---

TEST(TemporaryDirectory, EachIsNewEmptyAndItsOwn) {
  std::set<fs::path> seen;
  std::vector<std::unique_ptr<test_support::TemporaryDirectory>> folders;
  for (int i = 0; i < 20; ++i) {
    folders.push_back(std::make_unique<test_support::TemporaryDirectory>("wendrel-support-test"));
    const fs::path& path = folders.back()->path();
    EXPECT_TRUE(fs::is_directory(path)) << path;
    EXPECT_TRUE(fs::is_empty(path)) << path;
    EXPECT_EQ(path.parent_path(), (fs::temp_directory_path() / "x").parent_path()) << path;
    EXPECT_TRUE(path.filename().string().starts_with("wendrel-support-test-")) << path;
    EXPECT_TRUE(seen.insert(path).second) << "made twice: " << path;
#ifndef _WIN32
    struct stat status{};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << path;
#endif
  }
}

TEST(TemporaryDirectory, LiesBelowTheBaseGiven) {
  const test_support::TemporaryDirectory outer;
  const test_support::TemporaryDirectory inner("inner", outer.path());
  EXPECT_EQ(inner.path().parent_path(), outer.path());
}

TEST(TemporaryDirectory, IsRemovedWithEverythingInItEvenWhereATestTookPermissionsAway) {
  // In a child, which as root becomes an ordinary user first: root ignores the permissions.
  const test_support::TemporaryDirectory base;
  fs::permissions(base.path(), fs::perms::all, fs::perm_options::add);
  const auto result = run_mode("locked-folder", {base.path().string()});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << result->error;
  const fs::path made = trimmed(result->output);
  ASSERT_EQ(made.parent_path(), base.path()) << result->output;
  EXPECT_FALSE(fs::exists(made)) << made;
  EXPECT_TRUE(fs::is_empty(base.path()));
}

TEST(TemporaryDirectory, ASecondMadeUnderTheSameNameIsRefusedNotShared) {
  // A folder of the same pattern left by another run is not reused: the new one differs.
  const test_support::TemporaryDirectory first("wendrel-support-same");
  const test_support::TemporaryDirectory second("wendrel-support-same");
  EXPECT_NE(first.path(), second.path());
  std::ofstream(first.path() / "mine") << "x";
  EXPECT_TRUE(fs::is_empty(second.path()));
}

// --- child processes ---

TEST(ChildProcess, TheExitCodeComesBack) {
  for (const int code : {0, 1, 3, 77, 125}) {
    const auto result = run_mode("exit-with", {std::to_string(code)});
    ASSERT_TRUE(result.has_value()) << code;
    EXPECT_EQ(result->exit_code, code);
  }
}

TEST(ChildProcess, OutputAndErrorAreCapturedApartAndArgumentsArriveWhole) {
  const std::vector<std::string> texts = {"plain", "two words", "quote \" and back\\slash\\", "tab\there",
                                          "\xc3\xa9t\xc3\xa9"};
  for (const std::string& text : texts) {
    const auto result = run_mode("print-both", {text, "err " + text});
    ASSERT_TRUE(result.has_value()) << text;
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(trimmed(result->output), text);
    EXPECT_EQ(trimmed(result->error), "err " + text);
  }
}

TEST(ChildProcess, TheChildSeesTheEnvironmentItIsGiven) {
  const auto inherited = run_mode("print-variable", {"WENDREL_TEST_CHILD"});
  ASSERT_TRUE(inherited.has_value());
  EXPECT_EQ(trimmed(inherited->output), "print-variable");

  const auto given = run_mode("print-variable", {"WENDREL_SUPPORT_PROBE"},
                              test_support::with_variable({}, "WENDREL_SUPPORT_PROBE", "given value"));
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(trimmed(given->output), "given value");

  // Only what is given: a variable of this process is not there.
  const auto alone = run_mode("print-variable", {"WENDREL_SOURCE_DIR"}, std::vector<std::string>{});
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(trimmed(alone->output), "<unset>");
}

TEST(ChildProcess, AnUnknownModeExitsWithTwo) {
  const auto result = run_mode("no-such-mode", {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 2);
  EXPECT_NE(result->error.find("no-such-mode"), std::string::npos) << result->error;
}

TEST(ChildProcess, AMissingProgramIsAFailureWithItsReason) {
  if (test_support::under_qemu_user()) {
    GTEST_SKIP() << test_support::kQemuUserFailedExec;
  }
  const test_support::TemporaryDirectory folder;
  const auto started = ChildProcess::start(folder.path() / "missing-program", {});
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(started.error().empty());
}

TEST(ChildProcess, AWaitEndsAtItsTimeoutAndAKillEndsTheChild) {
  const test_support::TemporaryDirectory folder;
  ChildProcess child =
      start_mode("run-forever", {}, streams(ChildStream::null(), ChildStream::to_file(folder.path() / "out")));
  EXPECT_FALSE(child.wait(std::chrono::milliseconds(200)).has_value());
  child.kill();
  const auto status = child.wait(std::chrono::milliseconds(0));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
}

#ifndef _WIN32
// Reaped, not only killed: the process ID names nothing any more.
bool is_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }
#endif

TEST(ChildProcess, ItsOwnerEndsAChildThatStillRunsAlsoWhenGivenAnother) {
  std::optional<ChildProcess> child = start_mode("run-forever", {}, streams(ChildStream::null(), ChildStream::null()));
  const long first = child->process_id();
  *child = start_mode("run-forever", {}, streams(ChildStream::null(), ChildStream::null()));
  const long second = child->process_id();
  EXPECT_NE(first, second);
  child.reset();
#ifndef _WIN32
  EXPECT_TRUE(is_gone(first));
  EXPECT_TRUE(is_gone(second));
#endif
}

#ifndef _WIN32

TEST(ChildProcess, PipesCarryLinesBothWaysAndClosingTheInputEndsTheChild) {
  ChildProcess child = start_mode("echo-lines", {}, streams(ChildStream::pipe(), ChildStream::pipe()));
  for (const std::string line : {"one", "two words", ""}) {
    ASSERT_TRUE(child.write_input(line + "\n"));
    EXPECT_EQ(child.read_line(kChildLimit), "echo: " + line);
  }
  child.close_input();
  EXPECT_EQ(child.read_line(kChildLimit), std::nullopt);  // its output ended with it
  EXPECT_EQ(child.wait(kChildLimit), 5);
}

TEST(ChildProcess, AReadEndsAtItsTimeoutWhenNoLineComes) {
  ChildProcess child = start_mode("echo-lines", {}, streams(ChildStream::pipe(), ChildStream::pipe()));
  EXPECT_EQ(child.read_line(std::chrono::milliseconds(100)), std::nullopt);
  // The line that follows is still read whole.
  ASSERT_TRUE(child.write_input("late\n"));
  EXPECT_EQ(child.read_line(kChildLimit), "echo: late");
}

TEST(ChildProcess, ADescriptorOfTheTestBecomesTheChildsInput) {
  const test_support::TemporaryDirectory folder;
  std::ofstream(folder.path() / "input") << "from a file\n";
  std::FILE* file = std::fopen((folder.path() / "input").c_str(), "re");
  ASSERT_NE(file, nullptr);
  ChildProcess child =
      start_mode("echo-lines", {}, streams(ChildStream::from_descriptor(::fileno(file)), ChildStream::pipe()));
  std::fclose(file);
  EXPECT_EQ(child.read_line(kChildLimit), "echo: from a file");
  EXPECT_EQ(child.wait(kChildLimit), 5);
}

TEST(ChildProcess, ASignalEndsAsOneHundredTwentyEightAndItsNumber) {
  ChildProcess child = start_mode("run-forever", {}, streams(ChildStream::null(), ChildStream::pipe()));
  ASSERT_EQ(child.read_line(kChildLimit), "running");
  ASSERT_EQ(::kill(static_cast<pid_t>(child.process_id()), SIGTERM), 0);
  EXPECT_EQ(child.wait(kChildLimit), 128 + SIGTERM);
}

#else

TEST(ChildProcess, PipesAreRefusedWithTheirReason) {
  const auto started = ChildProcess::start(
      test_support::this_program(), {},
      test_support::child_mode_options("echo-lines", streams(ChildStream::pipe(), ChildStream::null())));
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find("POSIX"), std::string::npos) << started.error();
}

#endif

// --- recorded lines ---

TEST(RecordedLines, KeepBothStreamsInTheirOrderFromSeveralThreads) {
  test_support::RecordedLines recorded;
  recorded.print_line("first");
  recorded.print_error_line("second");
  recorded.print_line("third");
  EXPECT_EQ(recorded.lines(), (std::vector<std::string>{"first", "stderr: second", "third"}));

  test_support::RecordedLines shared;
  constexpr int kPerThread = 2000;
  std::thread other([&] {
    for (int i = 0; i < kPerThread; ++i) shared.print_error_line("b" + std::to_string(i));
  });
  for (int i = 0; i < kPerThread; ++i) shared.print_line("a" + std::to_string(i));
  other.join();
  // Every line whole, and each thread's lines in its own order.
  int next_a = 0;
  int next_b = 0;
  for (const std::string& line : shared.lines()) {
    if (line.starts_with("stderr: b")) {
      EXPECT_EQ(line, "stderr: b" + std::to_string(next_b++));
    } else {
      EXPECT_EQ(line, "a" + std::to_string(next_a++));
    }
  }
  EXPECT_EQ(next_a, kPerThread);
  EXPECT_EQ(next_b, kPerThread);
}

}  // namespace
