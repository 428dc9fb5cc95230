// Reading the records that the stub browser appends for each of its starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stub_record {

using Native = std::filesystem::path::string_type;

// One start of the stub: its values decoded back into native text.
struct Start {
  long pid = 0;
  Native program;
  std::vector<Native> arguments;
  Native working_directory;
  std::vector<int> descriptors;           // Linux
  std::vector<int> blocked_signals;       // Linux
  std::vector<int> ignored_signals;       // Linux
  std::vector<int> processors;            // Linux: its affinity
  Native command_line;                    // Windows
  std::vector<std::string> handle_lines;  // Windows: "<hex value> <state>"
};

// The complete blocks of the record file, oldest first; a block still being written is left out.
[[nodiscard]] std::vector<Start> read(const std::filesystem::path& file);

// Waits until the file holds `count` complete blocks, at most `limit`; nullopt on time-out.
[[nodiscard]] std::optional<std::vector<Start>> wait_for(const std::filesystem::path& file, std::size_t count,
                                                         std::chrono::milliseconds limit);

// Native text from the stub's hex form: bytes, or UTF-16LE units on Windows.
[[nodiscard]] Native from_hex(const std::string& hex);

}  // namespace stub_record
