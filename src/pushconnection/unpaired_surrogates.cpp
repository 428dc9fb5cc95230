// replace_unpaired_surrogate_escapes: one pass over the text that follows strings and escapes.
#include "pushconnection/unpaired_surrogates.h"

namespace pushconnection {
namespace {

constexpr std::size_t kEscapeLength = 6;  // \uXXXX

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape that begins at `at`, or nullopt when none begins there.
std::optional<char16_t> escape_at(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < kEscapeLength || text[at] != '\\' || text[at + 1] != 'u') {
    return std::nullopt;
  }
  unsigned value = 0;
  for (std::size_t i = 2; i < kEscapeLength; ++i) {
    const int digit = hex_digit(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<char16_t>(value);
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string escape_of(char16_t unit) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string escape = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) escape += hex[(unit >> shift) & 0xF];
  return escape;
}

// Whether the string content `written` (escapes as written) reads as `name`, printable ASCII.
bool reads_as(std::string_view written, std::string_view name) {
  std::size_t matched = 0;
  for (std::size_t at = 0; at < written.size(); ++matched) {
    char c = written[at];
    if (c != '\\') {
      ++at;
    } else if (const std::optional<char16_t> unit = escape_at(written, at)) {
      if (*unit >= 0x80) return false;
      c = static_cast<char>(*unit);
      at += kEscapeLength;
    } else {
      if (at + 1 >= written.size()) return false;
      c = written[at + 1];
      // Of the one-character escapes only these stand for themselves; the others are controls.
      if (c != '"' && c != '\\' && c != '/') return false;
      at += 2;
    }
    if (matched >= name.size() || name[matched] != c) return false;
  }
  return matched == name.size();
}

// Where the pass stands in the top-level object, outside strings.
class TopLevelMembers {
 public:
  // A character outside strings.
  void structure(char c) {
    if (c == '{' || c == '[') {
      if (++depth_ == 1) {
        in_object_ = c == '{';
        expecting_name_ = true;
      }
    } else if (c == '}' || c == ']') {
      --depth_;
    } else if (depth_ == 1 && c == ',') {
      expecting_name_ = true;
    } else if (depth_ == 1 && c == ':') {
      expecting_name_ = false;
    }
  }
  // Whether a string that opens now is a member's name or value of the top-level object.
  [[nodiscard]] bool at_member() const { return depth_ == 1 && in_object_; }
  [[nodiscard]] bool expecting_name() const { return expecting_name_; }

 private:
  int depth_ = 0;
  bool in_object_ = false;
  bool expecting_name_ = false;
};

}  // namespace

UnpairedSurrogateEscapes replace_unpaired_surrogate_escapes(std::string_view text, char16_t stand_in,
                                                            std::string_view member) {
  UnpairedSurrogateEscapes found;
  const std::string replacement = escape_of(stand_in);
  TopLevelMembers top;
  bool in_string = false;
  std::size_t string_start = 0;  // the first byte of the string's content
  bool member_value = false;     // the string is a top-level member's value
  bool replaced_here = false;    // an escape of the string was replaced
  bool named_member = false;     // the top-level member name written last is `member`
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        string_start = at + 1;
        member_value = top.at_member() && !top.expecting_name();
        replaced_here = false;
      } else {
        // The member's value begins: it holds none until a string of it says otherwise.
        if (c == ':' && top.at_member() && named_member) found.in_member = false;
        top.structure(c);
      }
      ++at;
      continue;
    }
    if (c == '"') {
      in_string = false;
      if (top.at_member() && top.expecting_name()) {
        named_member = reads_as(text.substr(string_start, at - string_start), member);
      } else if (member_value && named_member) {
        found.in_member = replaced_here;
      }
      ++at;
      continue;
    }
    if (c != '\\') {
      ++at;
      continue;
    }
    const std::optional<char16_t> unit = escape_at(text, at);
    if (!unit) {
      // A one-character escape such as \\ or \", or a malformed one that the reader refuses.
      at += 2;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<char16_t> next = escape_at(text, at + kEscapeLength);
      if (next && is_low_surrogate(*next)) {
        at += 2 * kEscapeLength;
        continue;
      }
    } else if (!is_low_surrogate(*unit)) {
      at += kEscapeLength;
      continue;
    }
    if (!found.text) found.text.emplace(text);
    found.text->replace(at, kEscapeLength, replacement);
    replaced_here = true;
    at += kEscapeLength;
  }
  return found;
}

}  // namespace pushconnection
