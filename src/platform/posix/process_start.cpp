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
// until its child has exec'd or exited. So when clone returns here, the intermediate is gone and
// the program's exec has happened or failed; a failed exec leaves its errno in the shared
// request. The children run on stacks in this function's frame, with the calling thread's
// thread-local storage, while this thread is held. Sharing our memory, they must not run our
// signal handlers or touch anything another thread of ours may hold (a lock, the allocator), so
// every signal is blocked across the clones and the children make plain system calls only,
// through syscall(2): no C library wrapper that could take a lock or be intercepted by a
// sanitizer runtime. The intermediate touches neither descriptors nor signal dispositions, so it
// shares ours (CLONE_FILES, CLONE_SIGHAND, CLONE_FS: less to copy); the program's process gets
// copies of its own, so what it resets is its own.
//
// A new process is placed on the least busy processor, and on a loaded machine waking it there
// is the slowest step of the launch, twice over with the intermediate. So the calling thread is
// bound to the processor it runs on across the clones: both children start where their parent
// has just stopped to wait for them. The program's process takes back the thread's own affinity
// before its exec, and does not exec when it cannot, so the program never starts bound.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/retry_on_eintr.h"
#include "platform/process.h"

namespace platform {
namespace {

// The children's code is not instrumented: it runs on a stack that the sanitizer runtime does not
// know, in processes that the runtime did not set up.
#define WENDREL_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))

// The kernel's signal numbers run from 1 to 64; its sigaction record, all zeros, means SIG_DFL
// with no flags and an empty mask. Four words are at least as large as that record is anywhere.
constexpr int kLastKernelSignal = 64;
constexpr long kKernelSignalSetSize = sizeof(std::uint64_t);
using KernelSigaction = std::array<unsigned long, 4>;

constexpr std::size_t kChildStackSize = 16 * 1024;

// What the two children share with us. They only read it, but for `error`.
struct StartRequest {
  const char* path;
  char* const* argv;
  char* const* envp;
  const cpu_set_t* affinity;  // to take back before the exec; null when the caller is not bound
  void* program_stack_top;
  volatile int error;  // errno of the step that failed; 0 when the exec happened
};

// A system call from a child: its result, or -errno.
WENDREL_CHILD_CODE long child_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  const long result = ::syscall(number, a, b, c, d);
  return result == -1 ? -errno : result;
}

[[noreturn]] WENDREL_CHILD_CODE void child_fail(StartRequest& request, long negative_errno) {
  request.error = static_cast<int>(-negative_errno);
  for (;;) child_call(SYS_exit, 127);
}

// Closes every descriptor from 3 up, whatever its close-on-exec flag: close_range where the
// kernel has it (5.9 on), else one close per number below the descriptor limit.
WENDREL_CHILD_CODE long close_descriptors_above_standard() {
  const long closed = child_call(SYS_close_range, 3, static_cast<long>(UINT_MAX), 0);
  if (closed != -ENOSYS) return closed;
  struct rlimit64 limit{};
  const long got = child_call(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, reinterpret_cast<long>(&limit));
  const long end = got == 0 ? static_cast<long>(limit.rlim_cur < INT_MAX ? limit.rlim_cur : INT_MAX) : 1024;
  for (long fd = 3; fd < end; ++fd) child_call(SYS_close, fd);
  return 0;
}

// Runs in the program's process up to the exec; it never returns.
WENDREL_CHILD_CODE int exec_program(void* raw_request) {
  StartRequest& request = *static_cast<StartRequest*>(raw_request);
  // exec resets caught signals by itself; this is for the ignored ones. SIGKILL and SIGSTOP
  // refuse the change and need none.
  const KernelSigaction default_action{};
  for (int signal_number = 1; signal_number <= kLastKernelSignal; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    child_call(SYS_rt_sigaction, signal_number, reinterpret_cast<long>(&default_action), 0, kKernelSignalSetSize);
  }
  if (const long closed = close_descriptors_above_standard(); closed < 0) child_fail(request, closed);
  if (request.affinity != nullptr) {
    const long restored =
        child_call(SYS_sched_setaffinity, 0, sizeof(cpu_set_t), reinterpret_cast<long>(request.affinity));
    if (restored < 0) child_fail(request, restored);
  }
  const std::uint64_t empty_mask = 0;
  child_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&empty_mask), 0, kKernelSignalSetSize);
  child_fail(request, child_call(SYS_execve, reinterpret_cast<long>(request.path), reinterpret_cast<long>(request.argv),
                                 reinterpret_cast<long>(request.envp)));
}

// Runs in the intermediate process: starts the program's process and, held until that has
// exec'd or exited, returns, which ends the intermediate.
WENDREL_CHILD_CODE int start_program_process(void* raw_request) {
  StartRequest& request = *static_cast<StartRequest*>(raw_request);
  const int program = ::clone(exec_program, request.program_stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, raw_request);
  if (program < 0) request.error = errno;
  return 0;
}

void* stack_top(std::byte* stack) {
  // Stacks grow down on the processors this builds for; the top is kept 64-byte aligned.
  const auto top = reinterpret_cast<std::uintptr_t>(stack + kChildStackSize) & ~std::uintptr_t{63};
  return reinterpret_cast<void*>(top);
}

// Binds the calling thread to the processor it runs on until its end, and keeps the affinity it
// had, for the program. Does nothing when either step fails.
class BoundToThisProcessor {
 public:
  BoundToThisProcessor() {
    const int processor = ::sched_getcpu();
    if (processor < 0 || processor >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof own_, &own_) != 0) return;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(processor, &here);
    bound_ = ::sched_setaffinity(0, sizeof here, &here) == 0;
  }
  BoundToThisProcessor(const BoundToThisProcessor&) = delete;
  BoundToThisProcessor& operator=(const BoundToThisProcessor&) = delete;
  // Should this fail, only the helper's own thread stays bound; the started program does not.
  ~BoundToThisProcessor() {
    if (bound_) ::sched_setaffinity(0, sizeof own_, &own_);
  }
  // The thread's own affinity while it is bound; null when it is not.
  [[nodiscard]] const cpu_set_t* own_affinity() const { return bound_ ? &own_ : nullptr; }

 private:
  cpu_set_t own_{};
  bool bound_ = false;
};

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
  const BoundToThisProcessor bound;
  StartRequest request{path.c_str(), argv.data(), environ, bound.own_affinity(), stack_top(program_stack), 0};

  // With every signal blocked across the clones, none of our handlers runs in the children; the
  // program's process empties its mask just before the exec.
  sigset_t all_signals;
  sigset_t previous_mask;
  ::sigfillset(&all_signals);
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous_mask);
  const int intermediate = ::clone(start_program_process, stack_top(intermediate_stack),
                                   CLONE_VM | CLONE_VFORK | CLONE_FILES | CLONE_FS | CLONE_SIGHAND | SIGCHLD, &request);
  const OsError clone_error = last_os_error();
  if (intermediate > 0) {
    // The intermediate has exited already. ECHILD is possible when SIGCHLD is ignored; it is
    // gone either way.
    int status = 0;
    posix::retry_on_eintr([&] { return ::waitpid(intermediate, &status, 0); });
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (intermediate < 0) return std::unexpected(clone_error);
  if (request.error != 0) return std::unexpected(OsError{static_cast<std::uint32_t>(request.error)});
  return {};
}

}  // namespace platform
