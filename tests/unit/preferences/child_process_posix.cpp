// Test helper on POSIX: posix_spawn with the output redirected to files, waitpid polled.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "child_process.h"

namespace test_support {

// Starts a program with its output sent to files and keeps its pid until the exit status is
// collected. Both wait and kill can collect it, and each then sets `reaped`, which turns later
// kills into no-ops. The destructor kills a child that is still running, so none outlives its
// owner.
struct Child::Impl {
  pid_t pid = -1;
  bool reaped = false;
};

std::filesystem::path helper_program(std::string_view name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / std::string(name);
}

std::optional<Child> Child::start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const std::filesystem::path& output_file, const std::filesystem::path& error_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out before it runs the program. Reading standard input gives
  // end of file at once.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Owns the characters that argv points to, so it must be complete before the first pointer is
  // taken and must live until the spawn returns.
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error number is the return value; errno is not used.
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::nullopt;
  return Child(std::make_unique<Impl>(Impl{pid, false}));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  // A moved-from Child has no Impl and nothing to end.
  if (impl_) kill();
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs.
    const pid_t done = ::waitpid(impl_->pid, &status, WNOHANG);
    if (done == impl_->pid) {
      impl_->reaped = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // The shell's convention for death by signal: SIGKILL (9) gives 137.
      return 128 + WTERMSIG(status);
    }
    // Tested after waitpid, so a zero timeout still polls once.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

long Child::process_id() const { return impl_->pid; }

void Child::kill() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (impl_->reaped) return;
  ::kill(impl_->pid, SIGKILL);
  // This wait blocks until the killed child is collected, so no zombie remains.
  int status = 0;
  ::waitpid(impl_->pid, &status, 0);
  impl_->reaped = true;
}

}  // namespace test_support
