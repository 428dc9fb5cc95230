// POSIX errors: errno values and their strerror text.
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

OsError last_os_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

std::string io_error_text(OsError error) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in the buffer.
  const char* message = strerror_r(static_cast<int>(error.code), buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error.code) + ")";
}

bool is_not_found(OsError error) { return error.code == ENOENT; }

bool is_already_exists(OsError error) { return error.code == EEXIST; }

}  // namespace platform
