/* Prints wendrel's ready line and exits. The benchmark links it against wendrel's libraries (all,
 * or one at a time) to show what loading them costs at start-up, apart from wendrel's own work. */
#include <unistd.h>

int main(void) {
  static const char kLine[] = "Waiting for stop signal\n";
  return write(STDOUT_FILENO, kLine, sizeof kLine - 1) == (ssize_t)(sizeof kLine - 1) ? 0 : 1;
}
