// Operating-system errors as the system reports them, and their I/O error text.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The native error code of a failed call: GetLastError() on Windows, errno on POSIX.
struct OsError {
  std::uint32_t code;
  friend bool operator==(OsError, OsError) = default;
};

// The native error left by the last failed call of this thread.
[[nodiscard]] OsError last_os_error();

// The system's message for the code without trailing blanks or line breaks, then
// " (os error <code>)".
[[nodiscard]] std::string io_error_text(OsError error);

// The object named by a path does not exist (ERROR_FILE_NOT_FOUND/ERROR_PATH_NOT_FOUND, ENOENT).
[[nodiscard]] bool is_not_found(OsError error);
// An exclusive create found the name taken (ERROR_FILE_EXISTS/ERROR_ALREADY_EXISTS, EEXIST).
[[nodiscard]] bool is_already_exists(OsError error);

}  // namespace platform
