// The system's message text for an error code.
#include "platform/windows/system_message.h"

#include "common/utf.h"

namespace platform::windows {

// Lets the system allocate the message, copies it, frees the system's buffer, then trims the copy
// and converts it to UTF-8.
std::string system_message(std::uint32_t code, HMODULE module) {
  // No insert arguments are passed, so placeholders such as %1 must stay in the text as they are.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER this parameter receives the new buffer's address, hence the cast of a
  // pointer to a pointer.
  const DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string message;
  if (length != 0 && buffer != nullptr) message.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == u' ' || message.back() == u'\r' || message.back() == u'\n' || message.back() == u'\t')) {
    message.pop_back();
  }
  return common::utf16_to_utf8_lossy(message);
}

}  // namespace platform::windows
