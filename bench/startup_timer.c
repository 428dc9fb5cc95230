/* Start-up time of a program: from just before posix_spawn to a given line on its standard
 * output (or, with "-", to the end of its output, that is its exit).
 *
 *   startup_timer <runs> <line|-> <program> [arguments...]
 *
 * Prints one line per run with the nanoseconds taken. A program still running once its line has
 * come is killed and reaped before the next run. Status 1 with a line on standard error when a
 * run fails or its output ends without the line. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "monotonic_clock.h"

extern char** environ;

/* Reads until `line` starts a line of the output, or until its end when `line` is NULL. */
static int wait_for_line(int fd, const char* line) {
  char buffer[65536];
  size_t used = 0;
  const size_t line_length = line != NULL ? strlen(line) : 0;
  for (;;) {
    if (used == sizeof buffer) used = 0; /* a run of output without our line: keep reading */
    const ssize_t received = read(fd, buffer + used, sizeof buffer - used);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return line == NULL ? 0 : -1;
    used += (size_t)received;
    if (line == NULL) continue;
    for (size_t at = 0; at + line_length <= used; ++at) {
      if ((at == 0 || buffer[at - 1] == '\n') && memcmp(buffer + at, line, line_length) == 0) return 0;
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: startup_timer <runs> <line|-> <program> [arguments...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  const char* line = strcmp(argv[2], "-") == 0 ? NULL : argv[2];
  for (int run = 0; run < runs; ++run) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    pid_t child = 0;
    const long long start = now_ns();
    const int spawned = posix_spawn(&child, argv[3], &actions, NULL, argv + 3, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
      fprintf(stderr, "startup_timer: posix_spawn %s: %s\n", argv[3], strerror(spawned));
      return 1;
    }
    const int found = wait_for_line(pipe_fds[0], line);
    const long long elapsed = now_ns() - start;
    if (line != NULL) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    close(pipe_fds[0]);
    if (found != 0) {
      fprintf(stderr, "startup_timer: %s ended without \"%s\"\n", argv[3], line);
      return 1;
    }
    printf("%lld\n", elapsed);
  }
  return 0;
}
