// Checks UTF-8 that arrives in pieces, so that a line can be judged without being held whole.
#include "textfile/utf8_validator.h"

namespace textfile {

bool Utf8Validator::feed(std::string_view bytes) {
  if (failed_) return false;
  for (const char character : bytes) {
    const auto byte = static_cast<std::uint8_t>(character);
    if (pending_ != 0) {
      if (byte < lowest_ || byte > highest_) return fail();
      --pending_;
      lowest_ = 0x80;
      highest_ = 0xBF;
      continue;
    }
    if (byte < 0x80) continue;
    // The lead byte fixes the length and, for E0, ED, F0 and F4, a narrower range for the first
    // continuation byte: that is what rules out overlong forms, surrogates and values past U+10FFFF.
    if (byte >= 0xC2 && byte <= 0xDF) {
      pending_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      pending_ = 2;
      if (byte == 0xE0) lowest_ = 0xA0;
      if (byte == 0xED) highest_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      pending_ = 3;
      if (byte == 0xF0) lowest_ = 0x90;
      if (byte == 0xF4) highest_ = 0x8F;
    } else {
      return fail();
    }
  }
  return true;
}

}  // namespace textfile
