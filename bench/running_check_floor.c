/* The floor of the running check: the same questions about one descriptor of a lock file that
 * wendrel asks, in a program that does nothing else.
 *
 *   running_check_floor <lock file>
 *
 * Opens the file for reading (close-on-exec, non-blocking), asks F_OFD_GETLK for a write lock,
 * takes and drops a non-blocking shared flock, and prints "Corvane is not running" or
 * "Corvane is running". */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  int held = fd < 0;
  if (fd >= 0) {
    struct flock probe = {.l_type = F_RDLCK, .l_whence = SEEK_SET};
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) held = 1;
    if (!held) {
      if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
      } else if (errno == EWOULDBLOCK) {
        held = 1;
      }
    }
    close(fd);
  }
  puts(held ? "Corvane is running" : "Corvane is not running");
  fflush(stdout);
  return 0;
}
