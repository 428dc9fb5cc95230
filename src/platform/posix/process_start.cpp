// Starting a process on POSIX, so that the started program inherits no descriptor but 0, 1 and
// 2, starts with default signal dispositions and an empty signal mask, and never becomes a zombie
// of ours.
//
// Why not posix_spawn: it makes the program our child, and a child that nobody waits for stays a
// zombie until we exit; reaping it would take a waiting thread or a SIGCHLD setting that changes
// the whole process under other code. Instead a short-lived intermediate process starts the
// program and exits at once; we reap the intermediate straight away, and the orphaned program is
// reaped by init (or the nearest subreaper).
//
// Both processes are made vfork-like, by clone with CLONE_VM | CLONE_VFORK: they share our memory
// instead of copying our page tables, which is most of what a fork costs, and each parent is held
// until its child has exec'd or exited. So when the first clone returns here, the intermediate is
// gone and the program's exec has happened or failed; a failed exec leaves its errno in the
// shared request. What the children may do is fenced off in process_start_children.cpp.
//
// The launch sets no processor affinity, on this thread or in the children: an affinity that is
// set is kept by the kernel as the process's own choice, so the thread and the program would stay
// on those processors when their cpuset widens later.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/process_start_children.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr std::size_t kChildStackSize = 16 * 1024;

void* stack_top(std::byte* stack) {
  // Stacks grow down on the processors this builds for; the top is kept 64-byte aligned.
  const auto top = reinterpret_cast<std::uintptr_t>(stack + kChildStackSize) & ~std::uintptr_t{63};
  return reinterpret_cast<void*>(top);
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

  alignas(64) std::byte intermediate_stack[kChildStackSize];
  alignas(64) std::byte program_stack[kChildStackSize];
  posix::StartRequest request{path.c_str(), argv.data(), environ, stack_top(program_stack), 0};

  // With every signal blocked across the clones, none of our handlers runs in the children; the
  // program's process empties its mask just before the exec.
  sigset_t all_signals;
  sigset_t previous_mask;
  ::sigfillset(&all_signals);
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous_mask);
  const long intermediate = posix::start_intermediate(request, stack_top(intermediate_stack));
  if (intermediate > 0) {
    // The intermediate has exited already. ECHILD is possible when SIGCHLD is ignored; it is
    // gone either way.
    int status = 0;
    posix::retry_on_eintr([&] { return ::waitpid(static_cast<pid_t>(intermediate), &status, 0); });
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (intermediate < 0) return std::unexpected(OsError{static_cast<std::uint32_t>(-intermediate)});
  if (request.error != 0) return std::unexpected(OsError{static_cast<std::uint32_t>(request.error)});
  return {};
}

}  // namespace platform
