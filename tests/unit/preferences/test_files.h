// Test helper: scratch folders of real files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A new empty folder under the system's temporary folder, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Names of the entries of `directory`, sorted.
[[nodiscard]] std::vector<std::string> entry_names(const std::filesystem::path& directory);
// A fixture file shipped with the tests (copied beside the test program by the build).
[[nodiscard]] std::string read_fixture(std::string_view name);

}  // namespace test_support
