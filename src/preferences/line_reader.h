// Reads a text file line by line through an 8 KiB buffer, the way the profile's files are read.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "platform/files.h"

namespace preferences {

// Why reading stopped before the end of the file.
struct LineReadError {
  // The read failed with this error; absent when the line was not valid UTF-8.
  std::optional<platform::OsError> os_error;
};

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(platform::ReadOnlyFile& file) : file_(file) {}

  // The next line without its LF and a CR right before it; nullopt at the end of the file.
  // A line whose bytes are not valid UTF-8 is an error, as is a failed read.
  [[nodiscard]] std::expected<std::optional<std::string>, LineReadError> next_line();

 private:
  platform::ReadOnlyFile& file_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool at_end_ = false;
};

}  // namespace preferences
