// The platform-neutral half of the launch tests' support.
#include "test_support.h"

namespace test_support {

Native native(std::string_view ascii) { return Native(ascii.begin(), ascii.end()); }

}  // namespace test_support
