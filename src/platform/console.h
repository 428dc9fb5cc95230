// Whole-line console output, safe from both threads; an absent stream drops its lines.
#pragma once

#include <string_view>

namespace platform {

enum class Stream { Output, Error };

// Writes `line` and a line break to the stream in one piece.
void write_line(Stream stream, std::string_view line);

inline void print_line(std::string_view line) { write_line(Stream::Output, line); }
inline void print_error_line(std::string_view line) { write_line(Stream::Error, line); }

}  // namespace platform
