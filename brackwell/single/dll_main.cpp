// The library's entry routine on Windows: every attach and detach notification succeeds.
#include "platform/windows/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
