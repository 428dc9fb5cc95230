// Test helper: starting the preferences tests' helper modes, and the arguments they decode.
#include "child_process.h"

#include <cstdio>

#include "support/child_mode.h"

namespace test_support {

// Runs the test program again as its own helper: start_helper hands the caller a child that is
// still running, while run_helper waits for the end. Both choose the mode through
// child_mode_options. Neither encodes its arguments, so callers pass text and paths through
// encode_argument or encode_path first.
std::filesystem::path test_program_folder() { return this_program().parent_path(); }

std::optional<ChildProcess> start_helper(std::string_view mode, const std::vector<std::string>& arguments,
                                         const std::filesystem::path& output_file,
                                         const std::filesystem::path& error_file) {
  ChildOptions options;
  options.output = ChildStream::to_file(output_file);
  options.error = ChildStream::to_file(error_file);
  auto child = ChildProcess::start(this_program(), arguments, child_mode_options(mode, std::move(options)));
  if (!child) return std::nullopt;
  return std::move(*child);
}

std::optional<ChildResult> run_helper(std::string_view mode, const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeout) {
  return run_child(this_program(), arguments, timeout, child_mode_options(mode).environment);
}

std::string encode_argument(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    // Unsigned, so that a byte above 0x7F gives two digits: 0xC3 becomes %C3, where a negative
    // char would widen to FFFFFFC3.
    const auto byte = static_cast<unsigned char>(c);
    // '%' is not in this set and becomes %25, so the decoder can take every '%' as the start of an
    // escape.
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '/' || byte == '\\' || byte == ':' || byte == '.' || byte == '_' || byte == '-';
    if (plain) {
      encoded += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      encoded += hex;
    }
  }
  return encoded;
}

std::string encode_path(const std::filesystem::path& path) {
  // UTF-8 on every platform, which decode_path turns back into a path.
  const std::u8string utf8 = path.u8string();
  return encode_argument(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

}  // namespace test_support
