// Holds a file the way a running browser holds its profile lock, for the running-check tests:
//   file_holder MODE PATH   MODE: share-none (open for reading and writing, sharing nothing),
//                                 share-read (sharing read access only)
// Prints "held" once the file is open and keeps it open until killed (60 s at most).
#include <cstdio>
#include <string>

#include "argument_decoding.h"
#include "platform/windows/windows_api.h"

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): an exception ends the helper as a failure
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path path = test_support::decode_path(argv[2]);
  const DWORD share = mode == "share-read" ? FILE_SHARE_READ : 0;
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    std::printf("open failed: %lu\n", ::GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  ::Sleep(60000);
  ::CloseHandle(handle);
  return 0;
}
