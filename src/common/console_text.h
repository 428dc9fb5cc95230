// The form in which text from outside, such as a push server's messages, is echoed to the console.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` with its control characters escaped, so that it stays on one line and cannot drive the
// terminal. The escapes are those of JSON: \n \r \t \b \f, and \u00XX (lower-case hex) for the
// other C0 controls, DEL and the C1 controls U+0080 to U+009F. All other bytes, the backslash
// included, are copied unchanged: a message that holds no control character is shown exactly
// as received, at the price that a raw line feed and the two characters \n look alike.
[[nodiscard]] std::string escape_control_characters(std::string_view text);

}  // namespace common
