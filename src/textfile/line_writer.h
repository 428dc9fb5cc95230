// A line-buffered writer with a 1 KiB buffer: each line reaches the file once its LF is written.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/files.h"

namespace textfile {

class LineWriter {
 public:
  static constexpr std::size_t kBufferSize = 1024;

  explicit LineWriter(platform::NewFile& file) : file_(file) {}

  // Writes `line` and an LF; the file has both when this returns.
  [[nodiscard]] std::expected<void, platform::OsError> write_line(std::string_view line);
  // Writes `bytes`, handing the file everything up to the last LF among them.
  [[nodiscard]] std::expected<void, platform::OsError> write(std::string_view bytes);
  // Hands the file what is still buffered.
  [[nodiscard]] std::expected<void, platform::OsError> flush();

 private:
  [[nodiscard]] std::expected<void, platform::OsError> buffer(std::string_view bytes);

  platform::NewFile& file_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace textfile
