// A line sink that keeps what it is given, for tests that check the lines of several parts together.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace test_support {

// Records every line in the order written, those of the error stream marked "stderr: ", so that
// one list shows both streams interleaved as a reader of the console would see them. Writers
// may be on several threads.
class RecordedLines final : public platform::LineSink {
 public:
  void write_line(platform::Stream stream, std::string_view line) override;

  // The lines so far.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace test_support
