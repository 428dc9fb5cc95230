// Whole-line console output, safe from both threads; an absent stream drops its lines.
#pragma once

#include <string_view>

namespace platform {

enum class Stream { Output, Error };

// Writes `line` and a line break to the stream in one piece.
void write_line(Stream stream, std::string_view line);

inline void print_line(std::string_view line) { write_line(Stream::Output, line); }
inline void print_error_line(std::string_view line) { write_line(Stream::Error, line); }

// Where a part that reports by lines sends them: the console, or a recorder in a test, so that
// the lines of several parts can be seen together and in their order.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void write_line(Stream stream, std::string_view line) = 0;

  void print_line(std::string_view line) { write_line(Stream::Output, line); }
  void print_error_line(std::string_view line) { write_line(Stream::Error, line); }
};

// The standard streams, through write_line.
[[nodiscard]] inline LineSink& console_lines() {
  class Console final : public LineSink {
   public:
    void write_line(Stream stream, std::string_view line) override { platform::write_line(stream, line); }
  };
  // Never destroyed: the worker thread may still be printing while the process ends.
  static Console* const console = new Console;
  return *console;
}

}  // namespace platform
