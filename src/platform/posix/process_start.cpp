// Starting a process on POSIX: fork and exec through a short-lived intermediate process, so that
// the started program inherits no descriptor but 0, 1 and 2, starts with default signal
// dispositions and an empty signal mask, and never becomes a zombie of ours.
//
// Why not posix_spawn: it makes the program our child, and a child that nobody waits for stays a
// zombie until we exit; reaping it would take a waiting thread or a SIGCHLD setting that changes
// the whole process under other code. Instead a forked intermediate forks the program and exits
// at once; we reap the intermediate straight away, and the orphaned program is reaped by init (or
// the nearest subreaper). A child forked from a multithreaded process may only make
// async-signal-safe calls until it execs, which posix_spawn is not promised to be, so the
// grandchild makes the resets itself with plain system calls. A failed exec reports its errno
// through a close-on-exec pipe; end of file on the pipe means that the exec succeeded.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

namespace platform {
namespace {

// The functions below run in the forked processes: async-signal-safe calls only.

[[noreturn]] void report_and_exit(int report_fd, int error) {
  // One write of a few bytes to a pipe is atomic; nothing more can be done if it fails.
  [[maybe_unused]] const ssize_t written = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Closes every descriptor from 3 up except `keep`. close_range where the kernel has it (5.9
// on); before that, one close per possible number below `descriptor_limit`.
bool close_descriptors_above_standard(int keep, long descriptor_limit) {
  bool closed = true;
  if (keep > 3) closed = ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
  const unsigned first_after = keep >= 3 ? static_cast<unsigned>(keep) + 1 : 3U;
  closed = closed && ::close_range(first_after, UINT_MAX, 0) == 0;
  if (closed) return true;
  if (errno != ENOSYS) return false;
  for (long fd = 3; fd < descriptor_limit; ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
  return true;
}

[[noreturn]] void exec_program(const char* path, char* const* argv, int report_fd, long descriptor_limit) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  // SIGKILL, SIGSTOP and the C library's own signals refuse the change (EINVAL); exec resets
  // caught signals anyway, so this matters for the ignored ones.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  // Every descriptor above 2 goes, whatever its close-on-exec flag; the report pipe is
  // close-on-exec and stays until the exec.
  if (!close_descriptors_above_standard(report_fd, descriptor_limit)) report_and_exit(report_fd, errno);
  sigset_t empty;
  ::sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(path, argv, environ);
  report_and_exit(report_fd, errno);
}

}  // namespace

std::expected<void, OsError> start_process(const std::filesystem::path& executable,
                                           const std::vector<NativeString>& arguments) {
  // Everything the children need is prepared here: they may not allocate.
  const std::string& path = executable.native();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const NativeString& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const long descriptor_limit = open_max > 0 ? open_max : 1024;

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  const UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  // With every signal blocked across the fork, none of our handlers runs in the children before
  // the exec has reset them.
  sigset_t all_signals;
  sigset_t previous_mask;
  ::sigfillset(&all_signals);
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous_mask);
  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    const pid_t program = ::_Fork();
    if (program < 0) report_and_exit(write_end.get(), errno);
    if (program == 0) exec_program(path.c_str(), argv.data(), write_end.get(), descriptor_limit);
    ::_exit(0);
  }
  const OsError fork_error = last_os_error();
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (intermediate < 0) return std::unexpected(fork_error);

  write_end.reset();
  int status = 0;
  // ECHILD is possible when SIGCHLD is ignored; the intermediate is gone either way.
  static_cast<void>(posix::retry_on_eintr([&] { return ::waitpid(intermediate, &status, 0); }));
  int child_error = 0;
  const ssize_t received =
      posix::retry_on_eintr([&] { return ::read(read_end.get(), &child_error, sizeof child_error); });
  if (received < 0) return std::unexpected(last_os_error());
  if (received == sizeof child_error) return std::unexpected(OsError{static_cast<std::uint32_t>(child_error)});
  return {};
}

}  // namespace platform
