// Process entry on POSIX: the arguments are bytes and pass to the main flow unchanged.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "main/main_flow.h"

namespace {

// A standard stream that was closed at start would hand its number to the next file the
// program opens, and lines would land in that file; /dev/null takes the place so they are dropped.
void reserve_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);  // lowest free number: this one
    if (opened > 2) ::close(opened);
  }
}

}  // namespace

int main(int argc, char** argv) {
  reserve_standard_streams();
  // A reader that went away makes a write fail with EPIPE and the line is dropped, instead of the
  // signal ending the helper. Started browsers get the default disposition back.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<platform::NativeString> arguments(argv, argv + argc);
  const int status = wendrel::run_main(arguments);
  // The worker thread may still be inside the network or TLS libraries: end the process at once
  // rather than run exit handlers that tear those libraries down under it. Every line has been
  // written already; nothing is buffered.
  std::_Exit(status);
}
