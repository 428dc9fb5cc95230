// The launch's two child processes, from their clone to the program's exec.
//
// DANGER: this code runs in processes that share the helper's memory (CLONE_VM), on their own
// small stacks, with the launching thread's thread-local storage, while that thread is held
// (CLONE_VFORK) and the helper's other thread runs on. Another thread may hold any lock of the
// process (the allocator's, stdio's, the loader's), and a sanitizer runtime did not set these
// processes up. So the code here calls nothing but these system calls, each made by the
// `syscall` instruction below, which takes no lock and sets no errno (the result comes back in a
// register):
//   clone            makes each child; its parent is held until the child has exec'd or ended.
//   exit             ends a child, which releases its held parent; touches nothing shared.
//   rt_sigaction     resets the program process's dispositions: that process has its own copy of
//                    the signal handlers (no CLONE_SIGHAND), so the helper's stay as they are.
//   rt_sigprocmask   empties the calling thread's mask, which is the program process's own.
//   close_range      close the descriptors of the program process's own copy of the descriptor
//   openat, lseek,   table (no CLONE_FILES): close_range where it is had, else each that
//   getdents64,      /proc/self/fd lists (/proc/self names the calling process, not the
//   close            helper), read into a buffer on the child's stack.
//   execve           gives the program process a memory of its own and leaves the shared one.
// The intermediate makes only clone and exit: it shares the helper's descriptor table, signal
// handlers and file-system state and touches none of them. start_intermediate is the one function
// here that the launching thread itself runs; it makes the first clone.
// There is no exception: no C library function (one may wait for a lock that another thread
// holds, or write the shared errno), no allocation, no thread-local variable, no
// instrumentation (the build compiles this file without sanitizers and without the stack
// protector, whose failure path calls into the C library), and no call to a compiler helper such
// as memset (a test checks that this file's object refers to no symbol outside itself). Results
// go back to the held thread through StartRequest::error, a plain store to shared memory that the
// thread reads after it is released.
#include "platform/posix/process_start_children.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#if !defined(__x86_64__)
#error "the launch's children have no system-call sequence for this processor"
#endif

namespace platform::posix {
namespace {

// A system call; its result, or -errno.
long system_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  register long r10 __asm__("r10") = d;
  long result = 0;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return result;
}

// clone with a new stack: the child calls `entry(argument)` on the stack below `stack_top` and
// exits with its result; it never comes back here. The parent gets the child's ID or -errno.
long clone_process(unsigned long flags, void* stack_top, int (*entry)(void*), void* argument) {
  // The child keeps every register but rax, rcx and r11, so entry and argument ride in r12 and
  // r13. The stack top is 16-byte aligned, as a call expects; ebp is cleared so that a stack walk
  // ends there.
  register long r10 __asm__("r10") = 0;  // no child TID
  register long r8 __asm__("r8") = 0;    // no new TLS
  register int (*r12)(void*) __asm__("r12") = entry;
  register void* r13 __asm__("r13") = argument;
  long result = 0;
  __asm__ volatile(
      "syscall\n\t"
      "testq %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xorl %%ebp, %%ebp\n\t"
      "movq %%r13, %%rdi\n\t"
      "callq *%%r12\n\t"
      "movl %%eax, %%edi\n\t"
      "movl %[exit], %%eax\n\t"
      "syscall\n\t"
      "ud2\n"
      "1:"
      : "=a"(result)
      : "a"(SYS_clone), "D"(flags), "S"(stack_top), "d"(0L), "r"(r10), "r"(r8), "r"(r12), "r"(r13), [exit] "i"(SYS_exit)
      : "rcx", "r11", "memory");
  return result;
}

// The kernel's signal numbers run from 1 to 64; its sigaction record, all zeros, means SIG_DFL
// with no flags and an empty mask. Four words are at least as large as that record is anywhere.
constexpr int kLastKernelSignal = 64;
constexpr long kKernelSignalSetSize = sizeof(std::uint64_t);
struct KernelSigaction {
  unsigned long words[4];
};

[[noreturn]] void fail(StartRequest& request, long negative_errno) {
  request.error = static_cast<int>(-negative_errno);
  for (;;) system_call(SYS_exit, 127);
}

// A descriptor number from a /proc/self/fd entry name; -1 for "." and "..".
long descriptor_number(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  long number = 0;
  for (; *name >= '0' && *name <= '9'; ++name) number = number * 10 + (*name - '0');
  return number;
}

// The head of a getdents64 record; the name follows it.
struct DirectoryEntryHead {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
};
constexpr std::size_t kNameOffset = offsetof(DirectoryEntryHead, type) + 1;

// Closes each descriptor from 3 up that /proc/self/fd lists, whatever the limit on descriptors
// says, until a whole reading finds none left. 0 or -errno.
long close_listed_descriptors() {
  const long directory =
      system_call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return directory;
  alignas(8) char entries[2048];
  for (bool closed_some = true; closed_some;) {
    closed_some = false;
    if (const long rewound = system_call(SYS_lseek, directory, 0, SEEK_SET); rewound < 0) return rewound;
    for (;;) {
      const long filled = system_call(SYS_getdents64, directory, reinterpret_cast<long>(entries), sizeof entries);
      if (filled < 0) return filled;
      if (filled == 0) break;
      for (long at = 0; at < filled;) {
        const auto* head = reinterpret_cast<const DirectoryEntryHead*>(entries + at);
        const long number = descriptor_number(entries + at + kNameOffset);
        if (number > STDERR_FILENO && number != directory) {
          system_call(SYS_close, number);
          closed_some = true;
        }
        at += head->length;
      }
    }
  }
  system_call(SYS_close, directory);
  return 0;
}

// Closes every descriptor from 3 up, whatever its close-on-exec flag: by close_range where the
// kernel has it and no filter refuses it, else as /proc/self/fd lists them. Where neither can be
// had, the launch fails rather than hand the program a descriptor. 0 or -errno.
long close_descriptors_above_standard() {
  if (system_call(SYS_close_range, STDERR_FILENO + 1, static_cast<long>(UINT_MAX), 0) == 0) return 0;
  return close_listed_descriptors();
}

// Runs in the program's process up to the exec; it never returns.
int exec_program(void* raw_request) {
  StartRequest& request = *static_cast<StartRequest*>(raw_request);
  // exec resets caught signals by itself; this is for the ignored ones. SIGKILL and SIGSTOP
  // refuse the change and need none.
  const KernelSigaction default_action{};
  for (int signal_number = 1; signal_number <= kLastKernelSignal; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    system_call(SYS_rt_sigaction, signal_number, reinterpret_cast<long>(&default_action), 0, kKernelSignalSetSize);
  }
  if (const long closed = close_descriptors_above_standard(); closed < 0) fail(request, closed);
  const std::uint64_t empty_mask = 0;
  system_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&empty_mask), 0, kKernelSignalSetSize);
  fail(request, system_call(SYS_execve, reinterpret_cast<long>(request.path), reinterpret_cast<long>(request.argv),
                            reinterpret_cast<long>(request.envp)));
}

// Runs in the intermediate process: starts the program's process and, held until that has
// exec'd or ended, returns, which ends the intermediate.
int start_program_process(void* raw_request) {
  StartRequest& request = *static_cast<StartRequest*>(raw_request);
  const long program =
      clone_process(CLONE_VM | CLONE_VFORK | SIGCHLD, request.program_stack_top, exec_program, raw_request);
  if (program < 0) request.error = static_cast<int>(-program);
  return 0;
}

}  // namespace

long start_intermediate(StartRequest& request, void* stack_top) {
  return clone_process(CLONE_VM | CLONE_VFORK | CLONE_FILES | CLONE_FS | CLONE_SIGHAND | SIGCHLD, stack_top,
                       start_program_process, &request);
}

}  // namespace platform::posix
