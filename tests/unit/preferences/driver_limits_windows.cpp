// Test helper for the prefs-driver mode: Windows has no per-process file-size limit.
#include "driver_limits.h"

namespace test_support {

bool limit_file_size(std::uint64_t) { return false; }

}  // namespace test_support
