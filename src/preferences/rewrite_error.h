// Why a rewrite of prefs.js failed, as a record; the text after "Error rewriting preferences
// file: " is built from it in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/os_error.h"

namespace preferences {

struct RewriteError {
  enum class Kind : std::uint8_t {
    FileOperation,          // `os`; at `path` when the temporary file's path is known
    LineNotUtf8,            // line `line` of prefs.js
    LineTooLong,            // line `line` holds the ID name and is longer than the held-line ceiling
    UnwritableId,           // the new ID holds a double quote, a backslash or a control character
    NotARegularFile,        // prefs.js
    TooManyTemporaryFiles,  // in the directory `path`
    EndingProcess,          // the helper is stopping
  };

  Kind kind;
  std::optional<platform::OsError> os = std::nullopt;
  std::filesystem::path path = {};
  std::size_t line = 0;
};

// A failed file operation, at `path` when the temporary file's path is known.
[[nodiscard]] inline std::unexpected<RewriteError> file_operation_failed(platform::OsError error,
                                                                         std::filesystem::path path = {}) {
  return std::unexpected(RewriteError{RewriteError::Kind::FileOperation, error, std::move(path)});
}

// The report's text: the I/O error text for a failed file operation (with " at path " and the
// quoted path where one is known), the fixed description of the other kinds.
[[nodiscard]] std::string message(const RewriteError& error);

}  // namespace preferences
