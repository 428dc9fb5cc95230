// What a started program inherits on POSIX, that it outlives its starter, and that it leaves no zombie.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cpuset_group.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "stub_record.h"
#include "support/qemu_user.h"
#include "test_support.h"

namespace {

constexpr std::chrono::seconds kLimit{30};

// Through the emulator's script under qemu-user, which a test that checks the started program's
// own path accounts for.
std::filesystem::path stub_browser() {
  return test_support::startable_program(test_support::build_path(STUB_BROWSER_PATH));
}

class PosixProcessStart : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = directory_.path() / "record.txt";
    test_support::set_environment("STUB_BROWSER_RECORD", record_.native());
  }
  void TearDown() override { test_support::unset_environment("STUB_BROWSER_RECORD"); }

  // Starts the stub and waits for its record. With `release`, the stub holds a profile's lock and
  // runs until that file exists.
  stub_record::Start start_stub(const std::filesystem::path& release = {}) {
    std::filesystem::path profile = "p";
    if (!release.empty()) {
      profile = directory_.path() / "profile";
      std::filesystem::create_directories(profile);
      test_support::set_environment("STUB_BROWSER_HOLD_SECONDS", std::to_string(kLimit.count()));
      test_support::set_environment("STUB_BROWSER_RELEASE_FILE", release.native());
    }
    const auto started = platform::start_process(stub_browser(), {"--profile", profile.native()});
    test_support::unset_environment("STUB_BROWSER_HOLD_SECONDS");
    test_support::unset_environment("STUB_BROWSER_RELEASE_FILE");
    if (!started) {
      ADD_FAILURE() << platform::io_error_text(started.error());
      return {};
    }
    const auto starts = stub_record::wait_for(record_, 1, kLimit);
    if (!starts) {
      ADD_FAILURE() << "no record within the time limit";
      return {};
    }
    return starts->front();
  }

  test_support::TemporaryDirectory directory_;
  std::filesystem::path record_;
};

// State letter and parent of a process from /proc/<pid>/stat; nullopt once it is gone.
struct ProcessStat {
  char state;
  long parent;
};

std::optional<ProcessStat> process_stat(long pid) {
  std::ifstream stream("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stream, text)) return std::nullopt;
  // The command name in parentheses may hold blanks; the fields after the last ')' do not.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat{};
  fields >> stat.state >> stat.parent;
  return stat;
}

std::vector<long> zombie_children() {
  std::vector<long> zombies;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return zombies;
  while (const dirent* entry = ::readdir(proc)) {
    const long pid = std::atol(entry->d_name);
    if (pid <= 0) continue;
    const auto stat = process_stat(pid);
    if (stat && stat->parent == ::getpid() && stat->state == 'Z') zombies.push_back(pid);
  }
  ::closedir(proc);
  return zombies;
}

TEST_F(PosixProcessStart, InheritsNoDescriptorButTheStandardOnes) {
  // One descriptor without close-on-exec, made so on purpose, and a close-on-exec pipe.
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // A high descriptor without close-on-exec too, far above the others.
  const int high = ::fcntl(plain, F_DUPFD, 200);
  ASSERT_GE(high, 200);

  const stub_record::Start start = start_stub();
  ::close(plain);
  ::close(high);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  std::vector<int> expected;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) expected.push_back(fd);
  }
  EXPECT_EQ(start.descriptors, expected);
}

// Descriptors that another thread opens during the starts, without close-on-exec and in the
// moment between the clone and the exec, reach the program no more than those opened before.
TEST_F(PosixProcessStart, DescriptorsOpenedByAnotherThreadMeanwhileAreNotInherited) {
  std::atomic<bool> stop{false};
  std::thread opener([&stop] {
    while (!stop) {
      // Plain open and dup, so that each descriptor lacks close-on-exec from the first moment.
      const platform::UniqueFd low(::open("/dev/null", O_RDONLY));
      const platform::UniqueFd high(low ? ::fcntl(low.get(), F_DUPFD, 300) : -1);
    }
  });
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    const auto started = platform::start_process(stub_browser(), {"--round", std::to_string(round)});
    EXPECT_TRUE(started);
  }
  stop = true;
  opener.join();

  std::vector<int> expected;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) expected.push_back(fd);
  }
  const auto starts = stub_record::wait_for(record_, kRounds, kLimit);
  ASSERT_TRUE(starts);
  for (const auto& start : *starts) EXPECT_EQ(start.descriptors, expected) << "round " << start.arguments.back();
}

// Makes close_range fail with `error` in this process and all it starts: ENOSYS as on kernels
// before 5.9, EPERM as under a container's filter. With `refuse_open`, openat fails with EACCES
// too, as where /proc/self/fd cannot be read.
bool refuse_close_range(int error, bool refuse_open) {
  const auto refused = static_cast<unsigned>(SECCOMP_RET_ERRNO | static_cast<unsigned>(error));
  const unsigned open_answer = refuse_open ? SECCOMP_RET_ERRNO | EACCES : SECCOMP_RET_ALLOW;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refused),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, open_answer),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return false;
  }
  return ::syscall(__NR_close_range, 1000, 1000, 0) == -1 && errno == error;
}

TEST_F(PosixProcessStart, WithoutCloseRangeEveryOpenDescriptorIsClosedWhateverTheLimit) {
  if (test_support::under_qemu_user()) GTEST_SKIP() << test_support::kQemuUserSeccomp;
  struct rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr rlim_t kLoweredLimit = 64;
  if (limit.rlim_cur <= 201) GTEST_SKIP() << "needs room for descriptors above 200";
  // Descriptors without close-on-exec far above the others: one below the lowered soft limit, and
  // two above it, the last at the top of the present limit, which the lowered one no longer
  // covers.
  const platform::UniqueFd plain(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(plain);
  const platform::UniqueFd below(::fcntl(plain.get(), F_DUPFD, 40));
  const platform::UniqueFd high(::fcntl(plain.get(), F_DUPFD, 200));
  const platform::UniqueFd top(::fcntl(plain.get(), F_DUPFD, static_cast<int>(limit.rlim_cur - 1)));
  ASSERT_TRUE(below && high && top);
  ASSERT_LT(below.get(), static_cast<int>(kLoweredLimit));
  struct Case {
    const char* name;
    int refusal;
    bool lower_limit;
    bool refuse_open;
    int start_error;  // 0: the program starts
  };
  const Case cases[] = {
      {"ENOSYS", ENOSYS, false, false, 0},
      {"ENOSYS, soft limit lowered below the open descriptors", ENOSYS, true, false, 0},
      {"EPERM, soft limit lowered below the open descriptors", EPERM, true, false, 0},
      // Without a way to learn which descriptors are open, nothing is started.
      {"ENOSYS, and /proc/self/fd cannot be opened", ENOSYS, false, true, EACCES},
  };
  std::vector<int> expected;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) expected.push_back(fd);
  }
  std::size_t starts = 0;
  for (const Case& refusal_case : cases) {
    SCOPED_TRACE(refusal_case.name);
    // The filter cannot be taken back, so a forked copy of this test process starts the stub. Its
    // exit status: 0 when the start went as the case expects, 1 when not, 2 when it could not be
    // set up.
    const pid_t tester = ::fork();
    if (tester == 0) {
      struct rlimit lowered = limit;
      lowered.rlim_cur = kLoweredLimit;
      if (refusal_case.lower_limit && ::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(2);
      if (!refuse_close_range(refusal_case.refusal, refusal_case.refuse_open)) ::_exit(2);
      const auto started = platform::start_process(stub_browser(), {"--profile", "p"});
      const int error = started ? 0 : static_cast<int>(started.error().code);
      ::_exit(error == refusal_case.start_error ? 0 : 1);
    }
    ASSERT_GT(tester, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "no seccomp filter or lower limit could be set";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the start did not end with error " << refusal_case.start_error;
    if (refusal_case.start_error != 0) {
      // The start has failed before the exec, so no record can come later.
      EXPECT_EQ(stub_record::read(record_).size(), starts);
      continue;
    }

    const auto records = stub_record::wait_for(record_, ++starts, kLimit);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->back().descriptors, expected);
  }
}

TEST_F(PosixProcessStart, StartsWithEmptyMaskAndDefaultDispositions) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_pipe{};
  struct sigaction previous_usr2{};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous_pipe), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous_usr2), 0);

  const stub_record::Start start = start_stub();

  ::sigaction(SIGPIPE, &previous_pipe, nullptr);
  ::sigaction(SIGUSR2, &previous_usr2, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  EXPECT_EQ(start.blocked_signals, std::vector<int>{});
  std::vector<int> ignored = start.ignored_signals;
  const bool emulated = test_support::under_qemu_user();
  if (emulated) std::erase_if(ignored, [](int signal_number) { return signal_number >= 32; });
  EXPECT_EQ(ignored, std::vector<int>{});
  EXPECT_NE(start.pid, 0);
  if (emulated) GTEST_SKIP() << test_support::kQemuUserRealTimeSignals << "; only the signals below 32 were checked";
}

bool no_child_left() {
  siginfo_t info{};
  errno = 0;
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Waits until the process has ended: gone, or a zombie of whichever parent. False on time-out.
bool wait_until_ended(long pid) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    const auto stat = process_stat(pid);
    if (!stat || stat->state == 'Z') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether a collection of started programs takes `pid`, which has ended. Natively the first one
// must. Under qemu-user the program's first thread may show as a zombie while the emulator's other
// threads are still ending, and only then can it be collected, so there it is asked again within
// the limit.
bool collected_within_limit(long pid) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    platform::reap_started_processes();
    if (!process_stat(pid)) return true;
    if (!test_support::under_qemu_user() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sets the disposition of SIGCHLD for the life of the object.
class ChildSignalDisposition {
 public:
  explicit ChildSignalDisposition(void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    ::sigaction(SIGCHLD, &action, &previous_);
  }
  ChildSignalDisposition(const ChildSignalDisposition&) = delete;
  ChildSignalDisposition& operator=(const ChildSignalDisposition&) = delete;
  ~ChildSignalDisposition() { ::sigaction(SIGCHLD, &previous_, nullptr); }

 private:
  struct sigaction previous_{};
};

struct Disposition {
  const char* name;
  void (*handler)(int);
};
const Disposition kChildSignalDispositions[] = {{"SIGCHLD default", SIG_DFL}, {"SIGCHLD ignored", SIG_IGN}};

// The started program ends as our zombie at most until the next collection, which never waits
// and leaves no child of ours behind.
TEST_F(PosixProcessStart, EndedProgramIsCollectedAndLeavesNoZombie) {
  for (const Disposition& disposition : kChildSignalDispositions) {
    SCOPED_TRACE(disposition.name);
    const ChildSignalDisposition child_signal(disposition.handler);
    const stub_record::Start start = start_stub();
    ASSERT_GT(start.pid, 0);
    ASSERT_TRUE(wait_until_ended(start.pid)) << "the stub did not end";

    EXPECT_TRUE(collected_within_limit(start.pid)) << "the ended stub is still there";
    EXPECT_EQ(zombie_children(), std::vector<long>{});
    EXPECT_TRUE(no_child_left());
    std::filesystem::remove(record_);
  }
}

// A collection asks only for programs that have ended: one that still runs is neither waited
// for nor lost, and is collected once it has ended.
TEST_F(PosixProcessStart, CollectionLeavesARunningProgramAndTakesItWhenItEnds) {
  const std::filesystem::path release = directory_.path() / "release";
  const stub_record::Start start = start_stub(release);
  ASSERT_GT(start.pid, 0);

  platform::reap_started_processes();
  const auto running = process_stat(start.pid);
  ASSERT_TRUE(running);
  EXPECT_NE(running->state, 'Z');
  EXPECT_EQ(running->parent, ::getpid());

  std::ofstream(release).put('\n');
  ASSERT_TRUE(wait_until_ended(start.pid)) << "the stub did not end after its release";
  EXPECT_TRUE(collected_within_limit(start.pid));
  EXPECT_TRUE(no_child_left());
}

// The program does not depend on the process that started it: it runs on after that ends.
TEST_F(PosixProcessStart, ProgramOutlivesTheProcessThatStartedIt) {
  const std::filesystem::path release = directory_.path() / "release";
  // A forked copy of this process stands for the helper: it starts the stub, waits for its
  // record and exits, 0 when the stub started.
  const pid_t helper = ::fork();
  if (helper == 0) ::_exit(start_stub(release).pid > 0 ? 0 : 1);
  ASSERT_GT(helper, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the start failed";

  const auto starts = stub_record::read(record_);
  ASSERT_EQ(starts.size(), 1u);
  const long program = starts.front().pid;
  const auto after_helper = process_stat(program);
  std::ofstream(release).put('\n');
  ASSERT_TRUE(after_helper) << "the stub ended with the process that started it";
  EXPECT_NE(after_helper->state, 'Z');
  EXPECT_NE(after_helper->parent, helper);
  EXPECT_TRUE(wait_until_ended(program));
}

TEST_F(PosixProcessStart, EachOutcomeIsReportedAndLeavesNoChildWhateverSigchldDoes) {
  const std::filesystem::path text_file = directory_.path() / "not-a-program";
  std::ofstream(text_file) << "not a program\n";
  std::filesystem::permissions(text_file, std::filesystem::perms::owner_all);
  const std::filesystem::path unexecutable = directory_.path() / "unexecutable";
  std::filesystem::copy_file(stub_browser(), unexecutable);
  std::filesystem::permissions(unexecutable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  struct Case {
    const char* name;
    std::filesystem::path program;
    int error;  // 0: the program starts
  };
  const Case cases[] = {
      {"the stub", stub_browser(), 0},
      {"a missing file", directory_.path() / "missing", ENOENT},
      {"a directory", directory_.path(), EACCES},
      {"a program without execute permission", unexecutable, EACCES},
      {"an executable text without interpreter line", text_file, ENOEXEC},
  };
  const bool emulated = test_support::under_qemu_user();
  std::size_t expected_starts = 0;
  for (const Disposition& disposition : kChildSignalDispositions) {
    const ChildSignalDisposition child_signal(disposition.handler);
    for (const Case& start_case : cases) {
      SCOPED_TRACE(std::string(start_case.name) + ", " + disposition.name);
      if (emulated && start_case.error != 0) continue;
      const auto started = platform::start_process(start_case.program, {"--profile", "p"});
      if (start_case.error == 0) {
        ASSERT_TRUE(started) << platform::io_error_text(started.error());
        const auto starts = stub_record::wait_for(record_, ++expected_starts, kLimit);
        ASSERT_TRUE(starts);
        ASSERT_TRUE(wait_until_ended(starts->back().pid));
        platform::reap_started_processes();
      } else {
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, static_cast<std::uint32_t>(start_case.error))
            << platform::io_error_text(started.error());
      }
      // A failed exec leaves no child either: the start has collected it.
      EXPECT_TRUE(no_child_left());
    }
  }
  EXPECT_EQ(stub_record::read(record_).size(), expected_starts);
  if (emulated) GTEST_SKIP() << test_support::kQemuUserFailedExec << "; only the starts were checked";
}

std::vector<int> processors(const cpu_set_t& set) {
  std::vector<int> out;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &set)) out.push_back(processor);
  }
  return out;
}

TEST_F(PosixProcessStart, ProgramRunsWhereTheCallerMayAndTheCallerKeepsItsAffinity) {
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  if (CPU_COUNT(&own) < 2) GTEST_SKIP() << "needs two processors";
  // Two processors, not all of them: the program must show exactly these, neither the one the
  // caller runs on during the start nor every processor of the machine.
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int processor = 0, chosen = 0; processor < CPU_SETSIZE && chosen < 2; ++processor) {
    if (CPU_ISSET(processor, &own)) {
      CPU_SET(processor, &two);
      ++chosen;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  const stub_record::Start start = start_stub();
  cpu_set_t after;
  ::sched_getaffinity(0, sizeof after, &after);
  ::sched_setaffinity(0, sizeof own, &own);

  EXPECT_EQ(start.processors, processors(two));
  EXPECT_EQ(processors(after), processors(two));
}

std::vector<int> affinity_of(pid_t process) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(process, sizeof set, &set) != 0) return {};
  return processors(set);
}

std::string processor_list(const std::vector<int>& list) {
  std::string text;
  for (const int processor : list) text += (text.empty() ? "" : ",") + std::to_string(processor);
  return text;
}

// One byte through a pipe, so that the tester process and this one take turns.
bool send_turn(int fd) { return ::write(fd, "x", 1) == 1; }
bool await_turn(int fd) {
  char byte = 0;
  return ::read(fd, &byte, 1) == 1;
}

// A launch sets no processor affinity of its own, so neither the started program nor the
// launching thread keeps one: when their cpuset is widened afterwards, both may run on all of it.
TEST_F(PosixProcessStart, ProgramAndCallerFollowTheirCpusetWhenItWidens) {
  const std::vector<int> own = affinity_of(0);
  if (own.size() < 2) GTEST_SKIP() << "needs two processors";
  const std::vector<int> narrow{own[0]};
  const std::vector<int> wide{own[0], own[1]};
  std::string why;
  const auto group = test_support::CpusetGroup::create(processor_list(narrow), why);
  if (!group) GTEST_SKIP() << why;

  const std::filesystem::path profile = directory_.path() / "profile";
  std::filesystem::create_directory(profile);
  const std::filesystem::path release = directory_.path() / "release";
  // The stub stays until the release file exists, so that its affinity can be read after the
  // widening.
  test_support::set_environment("STUB_BROWSER_HOLD_SECONDS", std::to_string(kLimit.count()));
  test_support::set_environment("STUB_BROWSER_RELEASE_FILE", release.native());
  int to_tester_fds[2];
  int from_tester_fds[2];
  ASSERT_EQ(::pipe2(to_tester_fds, O_CLOEXEC), 0);
  platform::UniqueFd to_tester_read(to_tester_fds[0]);
  platform::UniqueFd to_tester(to_tester_fds[1]);
  ASSERT_EQ(::pipe2(from_tester_fds, O_CLOEXEC), 0);
  platform::UniqueFd from_tester(from_tester_fds[0]);
  platform::UniqueFd from_tester_write(from_tester_fds[1]);
  // Exit statuses of the tester: 0 when its affinity followed, 1 when the start failed, 2 when it
  // lost its turn, 3 when its affinity is not the widened set.
  const pid_t tester = ::fork();
  if (tester == 0) {
    if (!await_turn(to_tester_read.get())) ::_exit(2);  // moved into the group
    const bool started = platform::start_process(stub_browser(), {"--profile", profile.native()}).has_value();
    if (!send_turn(from_tester_write.get())) ::_exit(2);
    if (!started) ::_exit(1);
    if (!await_turn(to_tester_read.get())) ::_exit(2);  // widened
    ::_exit(affinity_of(0) == wide ? 0 : 3);
  }
  to_tester_read.reset();
  from_tester_write.reset();
  ASSERT_GT(tester, 0);
  const bool moved = group->add(tester);
  EXPECT_TRUE(moved);
  EXPECT_TRUE(moved && send_turn(to_tester.get()) && await_turn(from_tester.get()));
  test_support::unset_environment("STUB_BROWSER_HOLD_SECONDS");
  test_support::unset_environment("STUB_BROWSER_RELEASE_FILE");

  const auto starts = stub_record::wait_for(record_, 1, kLimit);
  std::vector<int> program_before;
  std::vector<int> program_after;
  const bool widened = group->set_processors(processor_list(wide));
  EXPECT_TRUE(widened);
  if (starts) {
    program_before = starts->front().processors;
    program_after = affinity_of(static_cast<pid_t>(starts->front().pid));
  }
  send_turn(to_tester.get());
  to_tester.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  std::ofstream(release).put('\n');

  ASSERT_TRUE(starts) << "no record within the time limit";
  EXPECT_EQ(program_before, narrow);
  EXPECT_EQ(program_after, wide) << "the started program keeps an affinity of its own";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0: followed, 1: start failed, 2: lost its turn, 3: the caller kept an "
                                       "affinity of its own";
}

TEST_F(PosixProcessStart, StartsFromAThreadWhileAnotherThreadRuns) {
  // The fork happens in a multithreaded process: a busy second thread must not disturb it.
  std::atomic<bool> stop{false};
  std::thread busy([&stop] {
    while (!stop) {
      std::vector<std::string> churn(64, std::string(128, 'x'));
    }
  });
  for (int round = 0; round < 20; ++round) {
    const auto started = platform::start_process(stub_browser(), {"--round", std::to_string(round)});
    EXPECT_TRUE(started);
  }
  stop = true;
  busy.join();
  const auto starts = stub_record::wait_for(record_, 20, kLimit);
  ASSERT_TRUE(starts);
  std::set<std::string> rounds;
  for (const auto& start : *starts) {
    ASSERT_EQ(start.arguments.size(), 2u);
    rounds.insert(start.arguments[1]);
  }
  EXPECT_EQ(rounds.size(), 20u);
}

}  // namespace
