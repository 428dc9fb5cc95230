// Test helper for the helper programs: decodes the %XX form of their arguments.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

[[nodiscard]] inline std::string decode_argument(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

[[nodiscard]] inline std::filesystem::path decode_path(std::string_view text) {
  const std::string bytes = decode_argument(text);
  return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

}  // namespace test_support
