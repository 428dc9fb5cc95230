// Test helper: what a process that ends part-way through a rewrite leaves in the profile.
#pragma once

#include <filesystem>

namespace test_support {

// True when a temporary copy that has no lasting name yet goes with the process that made it, in
// `directory`: an unnamed file (Linux, where the file system makes them) or one marked for
// deletion with its handle (Windows). False where the copy is an ordinary named file from the start.
[[nodiscard]] bool unnamed_copies_go_with_the_process(const std::filesystem::path& directory);

}  // namespace test_support
