// What a started program inherits on POSIX, and that it never becomes our zombie.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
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

#include "platform/process.h"
#include "stub_record.h"
#include "test_support.h"

namespace {

constexpr std::chrono::seconds kLimit{30};

std::filesystem::path stub_browser() { return test_support::build_path(STUB_BROWSER_PATH); }

class PosixProcessStart : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = directory_.path() / "record.txt";
    test_support::set_environment("STUB_BROWSER_RECORD", record_.native());
  }
  void TearDown() override { test_support::unset_environment("STUB_BROWSER_RECORD"); }

  stub_record::Start start_stub() {
    const auto started = platform::start_process(stub_browser(), {"--profile", "p"});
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

// Makes close_range fail with ENOSYS in this process and all it starts, as on kernels before 5.9.
bool refuse_close_range() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return false;
  }
  return ::syscall(__NR_close_range, 1000, 1000, 0) == -1 && errno == ENOSYS;
}

TEST_F(PosixProcessStart, WithoutCloseRangeTheDescriptorsAreClosedOneByOne) {
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  const int high = ::fcntl(plain, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  // The filter cannot be taken back, so a forked copy of this test process starts the stub.
  const pid_t tester = ::fork();
  if (tester == 0) {
    if (!refuse_close_range()) ::_exit(2);
    ::_exit(platform::start_process(stub_browser(), {"--profile", "p"}) ? 0 : 1);
  }
  ASSERT_GT(tester, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  ::close(plain);
  ::close(high);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "no seccomp filter could be installed";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the start failed";

  const auto starts = stub_record::wait_for(record_, 1, kLimit);
  ASSERT_TRUE(starts);
  std::vector<int> expected;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) expected.push_back(fd);
  }
  EXPECT_EQ(starts->front().descriptors, expected);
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
  EXPECT_EQ(start.ignored_signals, std::vector<int>{});
  EXPECT_NE(start.pid, 0);
}

TEST_F(PosixProcessStart, StartedProgramIsNoChildAndLeavesNoZombie) {
  const stub_record::Start start = start_stub();
  ASSERT_GT(start.pid, 0);

  // The stub is gone or a zombie of some other parent, never of ours.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    const auto stat = process_stat(start.pid);
    if (stat) {
      EXPECT_NE(stat->parent, ::getpid());
    }
    if (!stat || stat->state == 'Z') break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stub did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(zombie_children(), std::vector<long>{});
  // No child at all is left: the intermediate process has been reaped as well.
  siginfo_t info{};
  errno = 0;
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

bool no_child_left() {
  siginfo_t info{};
  errno = 0;
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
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
  struct Disposition {
    const char* name;
    void (*handler)(int);
  };
  const Disposition dispositions[] = {{"SIGCHLD default", SIG_DFL}, {"SIGCHLD ignored", SIG_IGN}};
  std::size_t expected_starts = 0;
  for (const Disposition& disposition : dispositions) {
    const ChildSignalDisposition child_signal(disposition.handler);
    for (const Case& start_case : cases) {
      SCOPED_TRACE(std::string(start_case.name) + ", " + disposition.name);
      const auto started = platform::start_process(start_case.program, {"--profile", "p"});
      if (start_case.error == 0) {
        ASSERT_TRUE(started) << platform::io_error_text(started.error());
        ASSERT_TRUE(stub_record::wait_for(record_, ++expected_starts, kLimit));
      } else {
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, static_cast<std::uint32_t>(start_case.error))
            << platform::io_error_text(started.error());
      }
      EXPECT_TRUE(no_child_left());
    }
  }
  EXPECT_EQ(stub_record::read(record_).size(), expected_starts);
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
