// Reads a text file line by line through an 8 KiB buffer, the way the profile's files are read.
#include "preferences/line_reader.h"

#include <algorithm>

#include "common/utf.h"

namespace preferences {

std::expected<std::optional<std::string>, LineReadError> LineReader::next_line() {
  std::string line;
  for (;;) {
    if (position_ == filled_) {
      if (at_end_) break;
      auto count = file_.read(buffer_);
      if (!count) return std::unexpected(LineReadError{count.error()});
      position_ = 0;
      filled_ = *count;
      if (filled_ == 0) {
        at_end_ = true;
        break;
      }
    }
    const char* begin = buffer_.data() + position_;
    const char* end = buffer_.data() + filled_;
    const char* newline = std::find(begin, end, '\n');
    line.append(begin, newline);
    position_ = static_cast<std::size_t>(newline - buffer_.data());
    if (newline != end) {
      ++position_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!common::is_valid_utf8(line)) return std::unexpected(LineReadError{});
      return line;
    }
  }
  // At the end of the file: a last line without LF still counts (a CR there stays part of it).
  if (line.empty()) return std::nullopt;
  if (!common::is_valid_utf8(line)) return std::unexpected(LineReadError{});
  return line;
}

}  // namespace preferences
