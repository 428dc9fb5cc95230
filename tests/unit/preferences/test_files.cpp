// Test helper: real files in the tests' temporary folders.
#include "test_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "child_process.h"

namespace test_support {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode keeps "\n" and "\r\n" as given on Windows too, and trunc drops what the file held
  // before.
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<std::string> entry_names(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  // Lists files and folders alike, but does not go down into subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so without sorting, comparisons with a written-out
  // list could fail by chance.
  std::ranges::sort(names);
  return names;
}

std::string read_fixture(std::string_view name) {
  // Starts from the test program's folder, so the current directory does not matter.
  return read_file(test_program_folder() / "fixtures" / std::string(name));
}

}  // namespace test_support
