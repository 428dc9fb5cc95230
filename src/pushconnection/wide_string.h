// The zero-terminated UTF-16 form of a text that the WinHTTP operations take.
#pragma once

#include <string>
#include <string_view>

namespace pushconnection {

// UTF-16 units of `text` without the isolate marks U+2068 and U+2069, then one zero unit, which
// is part of the returned string (so an empty text gives a string of size 1). `data()` is the
// pointer to hand to WinHTTP.
[[nodiscard]] std::u16string to_wide(std::string_view text);

}  // namespace pushconnection
