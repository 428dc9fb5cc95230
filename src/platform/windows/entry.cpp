// Process entry on Windows: wmain receives the command line as UTF-16, so that any argument,
// valid Unicode or not, passes to the main flow unchanged.
#include <vector>

#include "main/main_flow.h"
#include "platform/windows/windows_api.h"

int wmain(int argc, wchar_t** argv) {
  const std::vector<platform::NativeString> arguments(argv, argv + argc);
  const int status = wendrel::run_main(arguments);
  // The worker thread may still be inside WinHTTP: ExitProcess ends it before anything is torn
  // down, where the C runtime's exit would first run its handlers beside it. Every line has been
  // written already; nothing is buffered.
  ::ExitProcess(static_cast<UINT>(status));
}
