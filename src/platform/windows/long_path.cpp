// Full and extended-length paths for the wide file calls.
#include "platform/windows/long_path.h"

#include <vector>

#include "common/extended_length_path.h"
#include "platform/windows/windows_api.h"

namespace platform {

// Turns a path into its full form, and from that into the extended-length form handed to file
// calls. The buffer grows until the full path fits.
std::expected<std::wstring, OsError> full_path_name(const std::filesystem::path& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::unexpected(last_os_error());
    // A fitting result is counted without its terminator, a too small buffer with it: 300
    // characters first give 301, then 300 in a buffer of 301.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

std::wstring file_call_path(const std::filesystem::path& path) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const auto full = full_path_name(path);
  if (!full) return path.native();
  const std::u16string_view text(reinterpret_cast<const char16_t*>(full->data()), full->size());
  const std::u16string extended = common::extended_length_form(text);
  // An unchanged full path means the form does not apply.
  if (extended == text) return path.native();
  return std::wstring(extended.begin(), extended.end());
}

}  // namespace platform
