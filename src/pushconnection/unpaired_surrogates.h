// JSON strings may hold \u escapes of UTF-16 surrogates that form no pair: the grammar allows them,
// yet they stand for no character, and the JSON reader refuses a whole text for one of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pushconnection {

// What replace_unpaired_surrogate_escapes found in a text.
struct UnpairedSurrogateEscapes {
  // The text with each such escape replaced; nullopt when there is none.
  std::optional<std::string> text;
  // Whether the value of the member named `member` of the top-level object held one: of several
  // members of that name, the last (as the reader keeps it). Meaningful for a text that is JSON.
  bool in_member = false;
};

// `text` with each escape of an unpaired surrogate inside a string replaced by the escape of
// `stand_in` (a character that is not a surrogate itself), so that the reader takes the text,
// and whether the top-level member `member` (a printable ASCII name, compared after unescaping)
// had one in its value. A high surrogate escape directly followed by a low one is a pair and
// stays. Only whole escapes are replaced, each by one of the same length, so a text that is not
// JSON for another reason stays so, and text outside strings is never touched.
[[nodiscard]] UnpairedSurrogateEscapes replace_unpaired_surrogate_escapes(std::string_view text, char16_t stand_in,
                                                                          std::string_view member = {});

}  // namespace pushconnection
