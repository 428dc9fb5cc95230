/* Ways to start a program, timed without any network: from the call to the started program's
 * first instruction (the start_stamp program prints it).
 *
 *   launch_candidates <runs> <start_stamp>
 *
 * Prints, per way, "<name> <ns> <ns> ..." with one figure per run. The ways:
 *   posix_spawn           the program becomes our child (reaped here, after the clock stops);
 *   posix_spawn+resets    the same with default dispositions, an empty mask and no descriptor
 *                         above 2 (POSIX_SPAWN_SETSIGDEF, _SETSIGMASK, addclosefrom_np);
 *   clone_vm              one vfork-like clone that shares our memory, with those resets
 *                         made by plain system calls (the program is our child, too);
 *   fork+fork             a forked intermediate forks the program and exits at once;
 *   clone_vm+clone_vm     the same with two vfork-like clones;
 *   ... shared            the same, the intermediate sharing our descriptor table, signal
 *                         handlers and file-system state;
 *   ... bound             that with the caller bound to its processor across the clones, and
 *                         the program taking back the caller's affinity before its exec.
 * The last four make the program an orphan, never our child. fork+fork was wendrel's launch,
 * then the bound double clone (an affinity that is set is kept by the kernel and outlives the
 * launch, so a later, wider cpuset was not followed), then the shared double clone, which needed
 * assembly of its own for each processor; posix_spawn+resets is its launch now, the program
 * collected later by a waitpid that does not wait. Linked against wendrel's libraries, so that
 * its address space (what a fork copies) is of a like size. Rounds go through every way in turn, so
 * that a change in the machine's load falls on all of them alike. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "monotonic_clock.h"

extern char** environ;

static char* program_argv[] = {NULL, "--receive-push-messages", "--profile", "p", NULL};

static void plain_resets(void) {
  unsigned long default_action[4] = {0, 0, 0, 0};
  for (long signal_number = 1; signal_number <= 64; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP)
      syscall(SYS_rt_sigaction, signal_number, default_action, 0, 8L);
  }
  syscall(SYS_close_range, 3L, (long)UINT_MAX, 0L);
  const uint64_t empty = 0;
  syscall(SYS_rt_sigprocmask, (long)SIG_SETMASK, &empty, 0L, 8L);
}

static void launch_posix_spawn(void) {
  pid_t child;
  if (posix_spawn(&child, program_argv[0], NULL, NULL, program_argv, environ) != 0) exit(1);
}

static void launch_posix_spawn_resets(void) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t empty;
  sigfillset(&all);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child;
  if (posix_spawn(&child, program_argv[0], &actions, &attributes, program_argv, environ) != 0) exit(1);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

static void launch_fork_fork(void) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t intermediate = fork();
  if (intermediate == 0) {
    if (_Fork() == 0) {
      plain_resets();
      syscall(SYS_execve, program_argv[0], program_argv, environ);
      _exit(127);
    }
    _exit(0);
  }
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
  waitpid(intermediate, NULL, 0);
}

static char stacks[2][16384] __attribute__((aligned(64)));

static int exec_program(void* unused) {
  (void)unused;
  plain_resets();
  syscall(SYS_execve, program_argv[0], program_argv, environ);
  syscall(SYS_exit, 127L);
  return 127;
}

static int start_program_process(void* unused) {
  clone(exec_program, stacks[1] + sizeof stacks[1], CLONE_VM | CLONE_VFORK | SIGCHLD, unused);
  return 0;
}

static void launch_clone_clone(void) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int intermediate =
      clone(start_program_process, stacks[0] + sizeof stacks[0], CLONE_VM | CLONE_VFORK | SIGCHLD, NULL);
  waitpid(intermediate, NULL, 0);
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

static void launch_clone_single(void) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  clone(exec_program, stacks[1] + sizeof stacks[1], CLONE_VM | CLONE_VFORK | SIGCHLD, NULL);
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

static void launch_clone_clone_shared(void) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int intermediate = clone(start_program_process, stacks[0] + sizeof stacks[0],
                                 CLONE_VM | CLONE_VFORK | CLONE_FILES | CLONE_FS | CLONE_SIGHAND | SIGCHLD, NULL);
  waitpid(intermediate, NULL, 0);
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

static cpu_set_t original_affinity;

static int exec_program_unbound(void* unused) {
  (void)unused;
  syscall(SYS_sched_setaffinity, 0L, (long)sizeof original_affinity, &original_affinity);
  return exec_program(unused);
}

static int start_program_process_bound(void* unused) {
  clone(exec_program_unbound, stacks[1] + sizeof stacks[1], CLONE_VM | CLONE_VFORK | SIGCHLD, unused);
  return 0;
}

static void launch_clone_clone_bound(void) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  sched_getaffinity(0, sizeof original_affinity, &original_affinity);
  cpu_set_t here;
  CPU_ZERO(&here);
  CPU_SET(sched_getcpu(), &here);
  sched_setaffinity(0, sizeof here, &here);
  const int intermediate =
      clone(start_program_process_bound, stacks[0] + sizeof stacks[0],
            CLONE_VM | CLONE_VFORK | CLONE_FILES | CLONE_FS | CLONE_SIGHAND | SIGCHLD, NULL);
  sched_setaffinity(0, sizeof original_affinity, &original_affinity);
  waitpid(intermediate, NULL, 0);
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

/* The stamp that the started program wrote on the pipe. */
static long long read_stamp(int fd) {
  char line[128];
  size_t used = 0;
  while (used == 0 || line[used - 1] != '\n') {
    const ssize_t received = read(fd, line + used, sizeof line - 1 - used);
    if (received <= 0) exit(1);
    used += (size_t)received;
  }
  line[used] = '\0';
  return strtoll(line + strlen("BROWSER-START "), NULL, 10);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: launch_candidates <runs> <start_stamp>\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  program_argv[0] = argv[2];
  FILE* report = fdopen(dup(STDOUT_FILENO), "w");
  int pipe_fds[2];
  if (report == NULL || pipe(pipe_fds) != 0) return 1;
  dup2(pipe_fds[1], STDOUT_FILENO); /* where the started programs write their stamps */
  close(pipe_fds[1]);
  static const struct {
    const char* name;
    void (*launch)(void);
  } kWays[] = {{"posix_spawn", launch_posix_spawn},
               {"posix_spawn+resets", launch_posix_spawn_resets},
               {"fork+fork", launch_fork_fork},
               {"clone_vm", launch_clone_single},
               {"clone_vm+clone_vm", launch_clone_clone},
               {"clone_vm+clone_vm shared", launch_clone_clone_shared},
               {"clone_vm+clone_vm bound", launch_clone_clone_bound}};
  enum { kWayCount = sizeof kWays / sizeof kWays[0] };
  long long* figures = calloc((size_t)runs * kWayCount, sizeof *figures);
  if (figures == NULL) return 1;
  for (int run = 0; run < runs; ++run) {
    for (size_t way = 0; way < kWayCount; ++way) {
      const long long start = now_ns();
      kWays[way].launch();
      figures[(size_t)run * kWayCount + way] = read_stamp(pipe_fds[0]) - start;
      while (waitpid(-1, NULL, WNOHANG) > 0) {
      }
      usleep(2000);
    }
  }
  for (size_t way = 0; way < kWayCount; ++way) {
    fprintf(report, "%s", kWays[way].name);
    for (int run = 0; run < runs; ++run) fprintf(report, " %lld", figures[(size_t)run * kWayCount + way]);
    fprintf(report, "\n");
  }
  free(figures);
  fclose(report);
  return 0;
}
