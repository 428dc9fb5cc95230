// Process entry on POSIX: the arguments are bytes and pass to the main flow unchanged.
#include <cstdlib>
#include <vector>

#include "main/main_flow.h"

int main(int argc, char** argv) {
  const std::vector<platform::NativeString> arguments(argv, argv + argc);
  const int status = wendrel::run_main(arguments);
  // The worker thread may still be inside the network or TLS libraries: end the process at once
  // rather than run exit handlers that tear those libraries down under it. Every line has been
  // written already; nothing is buffered.
  std::_Exit(status);
}
