// Test helper: a file-holder child process that holds a file for as long as the object lives.
#include "file_holder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace test_support {

std::optional<HeldFile> HeldFile::hold(const std::string& mode, const std::filesystem::path& file,
                                       const std::filesystem::path& scratch_directory) {
  // Files of this holder alone: where the spawn returns before the child has opened its output
  // (qemu-user runs posix_spawn's vfork as a fork), another holder's "held" must not be read as
  // this one's.
  static std::atomic<int> holders{0};
  const std::string name = "holder-" + mode + "-" + std::to_string(holders++);
  const auto output = scratch_directory / (name + ".txt");
  auto child =
      start_helper("file-holder", {mode, encode_path(file)}, output, scratch_directory / (name + "-error.txt"));
  if (!child) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stream(output, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (text.starts_with("held")) return HeldFile(std::move(*child));
    // A holder that ended has failed to take the file.
    if (child->wait(std::chrono::milliseconds(10))) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace test_support
