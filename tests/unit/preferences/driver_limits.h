// Test helper for the prefs-driver mode: resource limits that make the driver's writes fail.
#pragma once

#include <cstdint>

namespace test_support {

// Makes every write beyond `bytes` into any file fail (EFBIG) instead of ending the process.
// False where the platform has no such limit.
[[nodiscard]] bool limit_file_size(std::uint64_t bytes);

}  // namespace test_support
