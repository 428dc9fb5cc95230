// Conformance cases that this platform's domain-to-ASCII is known to handle differently.
#pragma once

#include <string_view>

namespace url_test {

// True for an IdnaTestV2.json or urltestdata.json input that the platform cannot be expected to
// get right; such a case may fail without failing the test, and the count is printed.
[[nodiscard]] bool is_known_difference(std::string_view input);

}  // namespace url_test
