// Test helper: a file-holder child process that holds a file the way a running browser holds
// its lock file, for as long as the object lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "child_process.h"

namespace test_support {

class HeldFile {
 public:
  // Starts a file holder with `mode` on `file` and waits (10 s at most) until it holds the file.
  // The holder's output goes to a file in `scratch_directory`.
  [[nodiscard]] static std::optional<HeldFile> hold(const std::string& mode, const std::filesystem::path& file,
                                                    const std::filesystem::path& scratch_directory);
  // Ends the holder, which lets the file go.
  void release() { child_.reset(); }

 private:
  explicit HeldFile(ChildProcess child) : child_(std::move(child)) {}
  std::optional<ChildProcess> child_;
};

}  // namespace test_support
