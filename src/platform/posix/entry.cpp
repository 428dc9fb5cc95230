// Process entry on POSIX: the arguments are bytes and pass to the main flow unchanged.
#include <vector>

#include "main/main_flow.h"

int main(int argc, char** argv) {
  std::vector<platform::NativeString> arguments(argv, argv + argc);
  return wendrel::run_main(arguments);
}
