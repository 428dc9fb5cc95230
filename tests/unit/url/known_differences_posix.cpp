// On ICU every conformance case is expected to pass.
#include "known_differences.h"

namespace url_test {

bool is_known_difference(std::string_view) { return false; }

}  // namespace url_test
