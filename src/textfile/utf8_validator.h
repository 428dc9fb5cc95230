// Checks UTF-8 that arrives in pieces, so that a line can be judged without being held whole.
#pragma once

#include <cstdint>
#include <string_view>

namespace textfile {

// Accepts exactly what common::is_valid_utf8 accepts (no overlong forms, no surrogates, nothing
// above U+10FFFF), fed in pieces that may split a sequence anywhere.
class Utf8Validator {
 public:
  // False once any byte so far cannot belong to valid UTF-8; the validator then stays failed.
  [[nodiscard]] bool feed(std::string_view bytes);
  // True when the bytes fed so far are valid and end on a whole sequence.
  [[nodiscard]] bool complete() const { return !failed_ && pending_ == 0; }
  void reset() { *this = Utf8Validator(); }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  std::uint8_t pending_ = 0;  // continuation bytes still expected
  std::uint8_t lowest_ = 0x80;
  std::uint8_t highest_ = 0xBF;
  bool failed_ = false;
};

}  // namespace textfile
