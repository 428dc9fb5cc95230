// Process entry on Windows: wmain receives the command line as UTF-16, so that any argument,
// valid Unicode or not, passes to the main flow unchanged.
#include <vector>

#include "main/main_flow.h"
#include "platform/windows/windows_api.h"

int wmain(int argc, wchar_t** argv) {
  const std::vector<platform::NativeString> arguments(argv, argv + argc);
  const int status = wendrel::run_main(arguments);
  // The main flow has closed its handles and written its lines whole; nothing is buffered. The
  // worker thread may still be inside WinHTTP, holding its locks. ExitProcess would end the
  // worker wherever it is and then run every DLL's detach code, which can wait forever on a lock
  // the ended worker held; TerminateProcess runs no detach code, so no library can hold up the
  // exit. It does not return for the calling process; ExitProcess only stands in if it failed.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}
