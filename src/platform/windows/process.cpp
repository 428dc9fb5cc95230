// The running process on Windows: its executable, working directory and environment.
#include "platform/process.h"

#include <vector>

#include "common/utf.h"
#include "platform/windows/windows_api.h"

namespace platform {

// Reads text of unknown length from Windows and returns it as paths or UTF-8. The executable path
// is fetched into a buffer that grows until it fits; the directory and environment lookups ask for
// the size first, then fetch. Nothing is cached, so each call sees the current state.
std::expected<std::filesystem::path, OsError> current_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_os_error());
    // A truncated path fills the whole buffer, so only a length below its size is complete: 260 of
    // 260 means another try with 520.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::filesystem::path, OsError> current_directory() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::unexpected(last_os_error());
  std::vector<wchar_t> buffer(needed);
  const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
  // The first call counts the terminating null and a successful second one does not, so a complete
  // result is shorter than `needed`.
  if (length == 0 || length >= needed) return std::unexpected(last_os_error());
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

std::optional<std::string> read_environment_variable(std::string_view name) {
  const std::u16string wide_name = common::utf8_to_utf16(name);
  const auto* name_pointer = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  ::SetLastError(ERROR_SUCCESS);
  const DWORD needed = ::GetEnvironmentVariableW(name_pointer, nullptr, 0);
  if (needed == 0) {
    // An empty value is set; ERROR_ENVVAR_NOT_FOUND means it is not.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // For the value "abc", `needed` is 4 with its null and `length` is 3.
  std::vector<wchar_t> buffer(needed);
  const DWORD length = ::GetEnvironmentVariableW(name_pointer, buffer.data(), needed);
  if (length >= needed) return std::nullopt;  // changed in between; treat as unset
  return common::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
}

std::filesystem::path program_file_name(std::string_view name) {
  // Appended rather than set as the extension, so "a.b" becomes "a.b.exe".
  return std::filesystem::path(native_from_utf8(name) + L".exe");
}

}  // namespace platform
