// The platform files tests' child mode "file-holder": holds a file the way a running browser
// holds its profile lock, for the running-check tests:
//   MODE PATH   MODE: share-none (open for reading and writing, sharing nothing),
//                                 share-read (sharing read access only)
// Prints "held" once the file is open and keeps it open until killed (60 s at most).
#include <cstdio>
#include <string>
#include <vector>

#include "argument_decoding.h"
#include "platform/windows/windows_api.h"
#include "support/child_mode.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const std::string& mode = args[0];
  const std::filesystem::path path = test_support::decode_path(args[1]);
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

[[maybe_unused]] const bool registered = test_support::register_child_mode("file-holder", &run);

}  // namespace
