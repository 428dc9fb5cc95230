// Windows errors: GetLastError codes and the system's message text for them.
#include "platform/os_error.h"

#include "common/utf.h"
#include "platform/windows/windows_api.h"

namespace platform {

OsError last_os_error() { return OsError{::GetLastError()}; }

std::string io_error_text(OsError error) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error.code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string message;
  if (length != 0 && buffer != nullptr) message.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == u' ' || message.back() == u'\r' || message.back() == u'\n' || message.back() == u'\t')) {
    message.pop_back();
  }
  std::string text = common::utf16_to_utf8_lossy(message);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(error.code) + ")";
}

bool is_not_found(OsError error) { return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND; }

bool is_already_exists(OsError error) { return error.code == ERROR_FILE_EXISTS || error.code == ERROR_ALREADY_EXISTS; }

}  // namespace platform
