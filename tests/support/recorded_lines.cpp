// Recording lines under a lock.
#include "support/recorded_lines.h"

namespace test_support {

void RecordedLines::write_line(platform::Stream stream, std::string_view line) {
  // The entry is built before the lock is taken, so writers on several threads wait for the append
  // alone and not for copying text.
  std::string entry = (stream == platform::Stream::Error ? "stderr: " : "") + std::string(line);
  const std::lock_guard lock(mutex_);
  lines_.push_back(std::move(entry));
}

std::vector<std::string> RecordedLines::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace test_support
