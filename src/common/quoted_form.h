// The two forms in which messages show a path: the display form and the quoted form.
#pragma once

#include <string>
#include <vector>

#include "common/utf.h"

namespace common {

// The text with every unit that does not decode shown as U+FFFD.
[[nodiscard]] std::string display_form(const std::vector<TextUnit>& units);

// Between double quotes; backslash, double and single quote escaped with a backslash; tab, CR,
// LF and NUL as \t \r \n \0; characters that are not printable or that combine with the one
// before as \u{hex}; unpaired surrogates as \u{hex}; invalid bytes as \xNN.
[[nodiscard]] std::string quoted_form(const std::vector<TextUnit>& units);

// True for the code points that the quoted form writes as \u{...}.
[[nodiscard]] bool needs_unicode_escape(char32_t code_point);

}  // namespace common
