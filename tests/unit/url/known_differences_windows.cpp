// Cases that the Windows IDN API cannot be brought to agree on: it offers no Unicode joining
// types (needed for U+200C between joining letters), and under Wine nothing tells that a mark of
// combining class 0 outside the Basic Multilingual Plane is a mark (a label may not start with one).
#include <algorithm>
#include <array>
#include <string>

#include "common/utf.h"
#include "known_differences.h"

namespace url_test {
namespace {

// The leading marks that occur in IdnaTestV2.json.
constexpr std::array<char32_t, 8> kUndetectedMarks{0x11045, 0x11444, 0x11724, 0x11C33,
                                                   0x11C3A, 0x1DA25, 0x1DA5C, 0x1DA9E};

bool is_full_stop(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

}  // namespace

bool is_known_difference(std::string_view input) {
  if (input.find("\xE2\x80\x8C") != std::string_view::npos) return true;  // U+200C
  bool at_label_start = true;
  for (const common::TextUnit& unit : common::decode_utf8(input)) {
    if (at_label_start && std::ranges::find(kUndetectedMarks, unit.value) != kUndetectedMarks.end()) return true;
    at_label_start = is_full_stop(unit.value);
  }
  return false;
}

}  // namespace url_test
