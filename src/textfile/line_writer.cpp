// A line-buffered writer with a 1 KiB buffer: each line reaches the file once its LF is written.
#include "textfile/line_writer.h"

#include <algorithm>

namespace textfile {

std::expected<void, platform::OsError> LineWriter::write_line(std::string_view line) {
  if (auto written = write(line); !written) return written;
  return write("\n");
}

std::expected<void, platform::OsError> LineWriter::write(std::string_view bytes) {
  const std::size_t last_newline = bytes.rfind('\n');
  if (last_newline == std::string_view::npos) return buffer(bytes);
  if (auto buffered = buffer(bytes.substr(0, last_newline + 1)); !buffered) return buffered;
  if (auto flushed = flush(); !flushed) return flushed;
  return buffer(bytes.substr(last_newline + 1));
}

std::expected<void, platform::OsError> LineWriter::flush() {
  if (used_ == 0) return {};
  auto written = file_.write_all(std::span<const char>(buffer_.data(), used_));
  used_ = 0;
  return written;
}

std::expected<void, platform::OsError> LineWriter::buffer(std::string_view bytes) {
  if (used_ + bytes.size() > buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // What does not fit even an empty buffer goes to the file directly.
  if (bytes.size() >= buffer_.size()) return file_.write_all(bytes);
  std::ranges::copy(bytes, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
  used_ += bytes.size();
  return {};
}

}  // namespace textfile
