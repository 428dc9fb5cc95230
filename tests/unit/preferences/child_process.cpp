// Test helper: the platform-neutral part of running helper programs.
#include "child_process.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace test_support {

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<ChildResult> run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       const std::filesystem::path& scratch_directory,
                                       std::chrono::milliseconds timeout) {
  const auto output_file = scratch_directory / "child-stdout.txt";
  const auto error_file = scratch_directory / "child-stderr.txt";
  std::optional<int> status;
  {
    auto child = Child::start(program, arguments, output_file, error_file);
    if (!child) return std::nullopt;
    status = child->wait(timeout);
  }
  if (!status) return std::nullopt;
  ChildResult result{*status, read_all(output_file), read_all(error_file)};
  std::filesystem::remove(output_file);
  std::filesystem::remove(error_file);
  return result;
}

std::string encode_argument(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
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
  const std::u8string utf8 = path.u8string();
  return encode_argument(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

}  // namespace test_support
