// Argument strings for round trips through the command-line quoting: every string up to a
// length over the characters that the splitting rules treat specially.
#pragma once

#include <string>
#include <vector>

namespace quoting_cases {

inline std::vector<std::u16string> all_short_strings(std::size_t max_length) {
  static constexpr char16_t kAlphabet[] = {u'a', u' ', u'\t', u'"', u'\\'};
  std::vector<std::u16string> out = {u""};
  std::vector<std::u16string> previous = {u""};
  for (std::size_t length = 1; length <= max_length; ++length) {
    std::vector<std::u16string> next;
    for (const std::u16string& prefix : previous) {
      for (const char16_t unit : kAlphabet) next.push_back(prefix + unit);
    }
    out.insert(out.end(), next.begin(), next.end());
    previous = std::move(next);
  }
  return out;
}

}  // namespace quoting_cases
