// The running process on POSIX: its executable, working directory and environment.
#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/utf.h"

namespace platform {

// Fetches the two paths into a buffer that starts at 256 bytes and doubles until the result fits,
// so no maximum path length is assumed; other failures return errno's value.
std::expected<std::filesystem::path, OsError> current_executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::unexpected(last_os_error());
    // readlink cuts a long target silently and adds no terminator, so a full buffer may hold a
    // truncated path: 256 bytes returned means another try with 512.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::filesystem::path, OsError> current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return std::filesystem::path(buffer);
    }
    // Only ERANGE means the buffer was too small, terminator included; retrying other errors could
    // loop forever.
    if (errno != ERANGE) return std::unexpected(last_os_error());
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> read_environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // A value that is not valid UTF-8 reads as unset.
  if (value == nullptr || !common::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::filesystem::path program_file_name(std::string_view name) { return std::filesystem::path(native_from_utf8(name)); }

}  // namespace platform
