// Child processes on POSIX: posix_spawn with file actions for the streams, waitpid polled.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix/unique_fd.h"
#include "support/child_process.h"
#include "support/qemu_user.h"

namespace test_support {

// Starts a child with posix_spawn and follows it by its process id until it is reaped. start()
// turns each stream choice into file actions, keeps the test's pipe ends in Impl and lets the
// child's ends close when it returns. wait() and kill() both record the exit in `status`, and once
// that is set neither touches the process id again. read_line() collects bytes in `pending` until
// a line is complete, so one read may serve several calls.
struct ChildProcess::Impl {
  pid_t pid = -1;
  std::optional<ExitStatus> status;  // set once reaped
  platform::UniqueFd input;
  platform::UniqueFd output;
  std::string pending;
};

namespace {

std::string failure(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

// The file actions, destroyed on every path.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

struct Pipe {
  platform::UniqueFd read;
  platform::UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe() {
  std::array<int, 2> ends{};
  // O_CLOEXEC keeps both original ends out of the child, which gets just the copy that dup2 makes
  // on its standard number. Without it the child would also hold the write end of its own input
  // and never see end of file there.
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(failure("pipe2", errno));
  return Pipe{platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

// Adds the actions for one standard stream; `child_end` keeps a pipe's far end open until the
// spawn, `own_end` receives the test's end.
std::expected<void, std::string> plan_stream(SpawnActions& actions, const ChildStream& stream, int number,
                                             platform::UniqueFd& child_end, platform::UniqueFd& own_end) {
  const bool reading = number == STDIN_FILENO;
  switch (stream.kind) {
    case ChildStream::Kind::Inherit: return {};
    case ChildStream::Kind::Null:
      // The open is carried out in the child during the spawn, not here.
      posix_spawn_file_actions_addopen(actions.get(), number, "/dev/null", reading ? O_RDONLY : O_WRONLY, 0);
      return {};
    case ChildStream::Kind::File:
      posix_spawn_file_actions_addopen(actions.get(), number, stream.file.c_str(),
                                       reading ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
      return {};
    case ChildStream::Kind::Descriptor:
      posix_spawn_file_actions_adddup2(actions.get(), stream.descriptor, number);
      return {};
    case ChildStream::Kind::Pipe: {
      if (number == STDERR_FILENO) return std::unexpected(std::string("no pipe is offered for the error stream"));
      auto pipe = make_pipe();
      if (!pipe) return std::unexpected(pipe.error());
      // The ends are named from the child's side: for its input the child keeps the read end and
      // the test the write end, for its output the other way round.
      child_end = std::move(reading ? pipe->read : pipe->write);
      own_end = std::move(reading ? pipe->write : pipe->read);
      posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), number);
      return {};
    }
  }
  // Reached just for a value outside the enumerators, as each of them returns above.
  return std::unexpected(std::string("unknown stream kind"));
}

// Builds the null-terminated list that argv and envp need. The pointers lead into `texts`, which
// must outlive the list and stay unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// An exit with code 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
ExitStatus exit_status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& arguments,
                                                             const ChildOptions& options) {
  // Made before the streams are planned, so that the test's pipe ends go straight into it; an
  // early return closes them with it.
  ImplPointer impl(new Impl);
  SpawnActions actions;
  platform::UniqueFd child_input;
  platform::UniqueFd child_output;
  // Stands in for both ends of the error stream, for which plan_stream refuses a pipe.
  platform::UniqueFd unused;
  if (auto planned = plan_stream(actions, options.input, STDIN_FILENO, child_input, impl->input); !planned) {
    return std::unexpected(planned.error());
  }
  if (auto planned = plan_stream(actions, options.output, STDOUT_FILENO, child_output, impl->output); !planned) {
    return std::unexpected(planned.error());
  }
  if (auto planned = plan_stream(actions, options.error, STDERR_FILENO, unused, unused); !planned) {
    return std::unexpected(planned.error());
  }
  // File actions run in the order they were added, so these duplications follow the three standard
  // streams.
  for (const auto& [own, number] : options.descriptors) posix_spawn_file_actions_adddup2(actions.get(), own, number);

  // A program of a cross build goes through the emulator that runs this one.
  std::vector<std::string> argument_texts = emulated_command(program);
  // Appended after the command's own words, so under the emulator the arguments follow the
  // program's path.
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(argument_texts);
  std::vector<std::string> environment_texts = options.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointers(environment_texts);
  // posix_spawn returns its error number instead of setting errno. An environment that is given
  // but empty starts the child with no variables, while none given passes on `environ`.
  const int error = ::posix_spawn(&impl->pid, argument_texts.front().c_str(), actions.get(), nullptr, argv.data(),
                                  options.environment ? envp.data() : environ);
  if (error != 0) return std::unexpected(failure("posix_spawn", error));
  return ChildProcess(std::move(impl), options.grace);
}

void ChildProcess::ImplDeleter::operator()(Impl* impl) const { delete impl; }

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A reaped process id can be reused by the system, so the stored status answers from then on.
  if (impl_->status) return impl_->status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. The deadline is checked after this call, so a timeout
    // of 0 still looks once.
    const pid_t done = ::waitpid(impl_->pid, &status, WNOHANG);
    if (done == impl_->pid) {
      impl_->status = exit_status_of(status);
      return impl_->status;
    }
    if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::kill() {
  // Once the child is reaped, its id may belong to another process, which the signal would hit.
  if (impl_->status) return;
  ::kill(impl_->pid, SIGKILL);
  int status = 0;
  pid_t done = -1;
  do {
    // Blocks until the child is reaped, and a signal to the test merely restarts the wait.
    done = ::waitpid(impl_->pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  // A child that had ended before the signal arrived keeps its own status; 137 is recorded when
  // waitpid fails.
  impl_->status = done == impl_->pid ? exit_status_of(status) : 128 + SIGKILL;
}

long ChildProcess::process_id() const { return impl_->pid; }

// A pipe may take part of the bytes: if 4 of 10 are written, the loop goes on with the other 6.
// Empty input succeeds without a write.
bool ChildProcess::write_input(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(impl_->input.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void ChildProcess::close_input() { impl_->input.reset(); }

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  // Fixed once, so a child that sends small pieces without a line break cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come first, even when no time is left: with "ab\ncd" pending, this returns
    // "ab" and leaves "cd" for the next call.
    if (const auto end = impl_->pending.find('\n'); end != std::string::npos) {
      std::string line = impl_->pending.substr(0, end);
      impl_->pending.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left counts as a timeout.
    if (left.count() <= 0 || !impl_->output) return std::nullopt;
    pollfd ready{.fd = impl_->output.get(), .events = POLLIN, .revents = 0};
    // A poll that times out or is interrupted goes back to the top, where the deadline decides.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t count = ::read(impl_->output.get(), chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    impl_->pending.append(chunk.data(), static_cast<std::size_t>(count));
  }
}

std::filesystem::path this_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

// Skips the program's name, so argc must be at least 1.
std::vector<std::string> program_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace test_support
