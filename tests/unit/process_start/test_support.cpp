// The platform-neutral half of the launch tests' support.
#include "test_support.h"

#include <chrono>
#include <random>
#include <string>

namespace test_support {

Native native(std::string_view ascii) { return Native(ascii.begin(), ascii.end()); }

TemporaryDirectory::TemporaryDirectory() {
  std::random_device seed;
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937_64 generator(seed() ^ now);
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("wendrel-launch-test-" + std::to_string(generator()));
    if (std::filesystem::create_directory(path_)) return;
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
