// Process entry on Windows: wmain receives the command line as UTF-16, so that any argument,
// valid Unicode or not, passes to the main flow unchanged.
#include <vector>

#include "main/main_flow.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<platform::NativeString> arguments(argv, argv + argc);
  return wendrel::run_main(arguments);
}
