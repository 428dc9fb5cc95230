// Starting a process on POSIX, so that the started program inherits no descriptor but 0, 1 and
// 2, starts with default signal dispositions and an empty signal mask, and never stays a zombie
// of ours.
//
// The C library's posix_spawn does the dangerous part: it clones with CLONE_VM | CLONE_VFORK on
// a stack of its own, so that nothing of our memory is copied and this thread is held until the
// exec has happened or failed, and between the clone and the exec its child makes only system
// calls, takes no lock and reports a failed exec back as the call's result. What it does there
// is asked of it by attributes, prepared here beforehand:
//   - every descriptor from 3 up is closed in the child (addclosefrom_np), whatever its
//     close-on-exec flag and whoever opened it, also a thread of ours during the call;
//   - every signal gets its default disposition (the ignored ones would outlast the exec, the
//     caught ones are reset by the exec anyway), and the mask is emptied.
// This works alike on every processor the C library is built for.
//
// The program is our child, so its end must be collected: the IDs of the programs started and
// not yet collected are kept, and reap_started_processes asks each with a waitpid that never
// waits. It runs at every start and at every check of the loop, so a browser that has ended
// stays a zombie for one check interval at most. When the helper ends first, the browser is
// orphaned and reaped by init (or the nearest subreaper); it does not end with us.
//
// The launch sets no processor affinity: an affinity that is set is kept by the kernel as the
// process's own choice, so the program would stay on those processors when its cpuset widens.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/retry_on_eintr.h"
#include "platform/process.h"

namespace platform {
namespace {

// Spawn attributes with the resets of a launch: default dispositions and an empty mask.
class LaunchAttributes {
 public:
  LaunchAttributes() { initialised_ = ::posix_spawnattr_init(&attributes_) == 0; }
  LaunchAttributes(const LaunchAttributes&) = delete;
  LaunchAttributes& operator=(const LaunchAttributes&) = delete;
  ~LaunchAttributes() {
    if (initialised_) ::posix_spawnattr_destroy(&attributes_);
  }

  // 0, or the error number of the step that failed.
  [[nodiscard]] int prepare() {
    if (!initialised_) return ENOMEM;
    sigset_t every_signal;
    sigset_t no_signal;
    ::sigfillset(&every_signal);
    ::sigemptyset(&no_signal);
    if (const int error = ::posix_spawnattr_setsigdefault(&attributes_, &every_signal); error != 0) return error;
    if (const int error = ::posix_spawnattr_setsigmask(&attributes_, &no_signal); error != 0) return error;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool initialised_ = false;
};

// File actions that close every descriptor above standard error in the child.
class LaunchFileActions {
 public:
  LaunchFileActions() { initialised_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  LaunchFileActions(const LaunchFileActions&) = delete;
  LaunchFileActions& operator=(const LaunchFileActions&) = delete;
  ~LaunchFileActions() {
    if (initialised_) ::posix_spawn_file_actions_destroy(&actions_);
  }

  [[nodiscard]] int prepare() {
    if (!initialised_) return ENOMEM;
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool initialised_ = false;
};

// The programs started and not yet collected. Launches run on the check loop's thread, but the
// list does not rely on that.
struct StartedPrograms {
  std::mutex mutex;
  std::vector<pid_t> ids;
};

StartedPrograms& started_programs() {
  static StartedPrograms programs;
  return programs;
}

// Whether the program is collected now or was already (ECHILD: SIGCHLD ignored, so the kernel
// collected it). Never waits.
bool collected(pid_t program) {
  int status = 0;
  const pid_t result = posix::retry_on_eintr([&] { return ::waitpid(program, &status, WNOHANG); });
  return result == program || (result == -1 && errno == ECHILD);
}

}  // namespace

void reap_started_processes() {
  StartedPrograms& programs = started_programs();
  const std::scoped_lock lock(programs.mutex);
  std::erase_if(programs.ids, collected);
}

std::expected<void, OsError> start_process(const std::filesystem::path& executable,
                                           const std::vector<NativeString>& arguments) {
  reap_started_processes();
  const std::string& path = executable.native();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const NativeString& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  LaunchAttributes attributes;
  if (const int error = attributes.prepare(); error != 0)
    return std::unexpected(OsError{static_cast<std::uint32_t>(error)});
  LaunchFileActions actions;
  if (const int error = actions.prepare(); error != 0)
    return std::unexpected(OsError{static_cast<std::uint32_t>(error)});
  // The list has room before the start, so that a started program is always recorded.
  StartedPrograms& programs = started_programs();
  const std::scoped_lock lock(programs.mutex);
  programs.ids.reserve(programs.ids.size() + 1);
  pid_t program = 0;
  if (const int error = ::posix_spawn(&program, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
      error != 0) {
    return std::unexpected(OsError{static_cast<std::uint32_t>(error)});
  }
  programs.ids.push_back(program);
  return {};
}

}  // namespace platform
