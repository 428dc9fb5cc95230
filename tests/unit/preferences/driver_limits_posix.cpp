// Test helper for the prefs-driver mode: RLIMIT_FSIZE, with SIGXFSZ ignored so that writes fail instead.
#include <signal.h>
#include <sys/resource.h>

#include "driver_limits.h"

namespace test_support {

bool limit_file_size(std::uint64_t bytes) {
  if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return false;
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace test_support
