// A temporary folder that belongs to one test, or one test program, alone.
#pragma once

#include <filesystem>
#include <string_view>

namespace test_support {

// A new, empty folder made for its owner alone (open to its user only) and removed with
// everything in it when the owner ends. Its name is the label and a random part, made by a
// create that fails when the name is taken, so that two runs of the same tests side by side
// (two builds sharing /tmp, or a stress loop) never meet in one folder. It lies below `base`,
// or by default below the system's temporary folder ($TMPDIR, else /tmp; on Windows TMP or TEMP).
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view label = "wendrel-test", const std::filesystem::path& base = {});
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  // Permissions a test took away from folders inside are given back first, so that all goes.
  ~TemporaryDirectory();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
