// Windows errors: GetLastError codes and the system's message text for them.
#include "platform/os_error.h"

#include "platform/windows/system_message.h"
#include "platform/windows/windows_api.h"

namespace platform {

// Captures the calling thread's last error, which the next system call may overwrite, then words
// and classifies such codes.
OsError last_os_error() { return OsError{::GetLastError()}; }

std::string io_error_text(OsError error) {
  std::string text = windows::system_message(error.code, nullptr);
  // A code without system text still shows its number, as in "Unknown error (os error 12345)".
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(error.code) + ")";
}

// The second code means a missing directory on the way.
bool is_not_found(OsError error) { return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND; }

bool is_already_exists(OsError error) { return error.code == ERROR_FILE_EXISTS || error.code == ERROR_ALREADY_EXISTS; }

}  // namespace platform
