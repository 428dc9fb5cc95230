// JSON strings may hold \u escapes of UTF-16 surrogates that form no pair: the grammar allows them,
// yet they stand for no character, and the JSON reader refuses a whole text for one of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pushconnection {

// `text` with each escape of an unpaired surrogate inside a string replaced by the escape of
// `stand_in` (a character that is not a surrogate itself), so that the reader takes the text;
// nullopt when there is none. A high surrogate escape directly followed by a low one is a pair
// and stays. Only whole escapes are replaced, each by one of the same length, so a text that is
// not JSON for another reason stays so, and text outside strings is never touched.
[[nodiscard]] std::optional<std::string> replace_unpaired_surrogate_escapes(std::string_view text, char16_t stand_in);

}  // namespace pushconnection
