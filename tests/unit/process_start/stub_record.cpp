// Reading the records that the stub browser appends for each of its starts.
#include "stub_record.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace stub_record {
namespace {

using Char = std::filesystem::path::value_type;

// Turns the line-based record file into Start values. read splits a line at its first blank into
// key and value, gathers what lies between a "start" and an "end" line, and decodes text with
// from_hex and comma-separated lists with numbers. wait_for rereads the whole file until enough
// finished blocks are present, so the file itself is the only signal between the stub and the
// test.
std::vector<int> numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream stream(list);
  std::string item;
  while (std::getline(stream, item, ',')) {
    // Empty items are skipped, so an empty list gives no numbers and "1,,3" gives 1 and 3.
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  }
  return out;
}

}  // namespace

Native from_hex(const std::string& hex) {
  Native out;
  constexpr std::size_t kDigitsPerUnit = sizeof(Char) * 2;
  // Stops before an incomplete last group, so leftover digits are dropped instead of decoded.
  for (std::size_t at = 0; at + kDigitsPerUnit <= hex.size(); at += kDigitsPerUnit) {
    unsigned value = 0;
    for (std::size_t byte = 0; byte < sizeof(Char); ++byte) {
      const unsigned byte_value = static_cast<unsigned>(std::stoul(hex.substr(at + byte * 2, 2), nullptr, 16));
      // The first byte is the lowest: with two-byte units "4100" gives 0x41 | 0x00 << 8, the
      // letter A. With one-byte units this is the byte itself.
      value |= byte_value << (8 * byte);
    }
    out += static_cast<Char>(value);
  }
  return out;
}

std::vector<Start> read(const std::filesystem::path& file) {
  std::vector<Start> starts;
  std::ifstream stream(file, std::ios::binary);
  std::optional<Start> current;
  std::string line;
  while (std::getline(stream, line)) {
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    // A line without a blank, such as a bare "end", is all key and has an empty value.
    const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (key == "start") {
      // A new "start" also discards an earlier block that never reached its "end".
      current = Start{};
      current->pid = std::atol(value.c_str());
    } else if (!current) {
      continue;
    } else if (key == "end") {
      // Only here does a block enter the result, which keeps half-written ones out.
      starts.push_back(std::move(*current));
      current.reset();
    } else if (key == "program") {
      current->program = from_hex(value);
    } else if (key == "arg") {
      current->arguments.push_back(from_hex(value));
    } else if (key == "cwd") {
      current->working_directory = from_hex(value);
    } else if (key == "fd") {
      current->descriptors.push_back(std::atoi(value.c_str()));
    } else if (key == "blocked") {
      current->blocked_signals = numbers(value);
    } else if (key == "ignored") {
      current->ignored_signals = numbers(value);
    } else if (key == "affinity") {
      current->processors = numbers(value);
    } else if (key == "cmdline") {
      current->command_line = from_hex(value);
    } else if (key == "handle") {
      current->handle_lines.push_back(value);
    }
  }
  return starts;
}

std::optional<std::vector<Start>> wait_for(const std::filesystem::path& file, std::size_t count,
                                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<Start> starts = read(file);
    if (starts.size() >= count) return starts;
    // Checked after reading, so even a limit of zero reads the file once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace stub_record
