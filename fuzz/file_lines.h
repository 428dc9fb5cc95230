// The lines of a profile file as the program's readers must see them, split from the whole
// content at once: the reference that the streaming readers are checked against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Lines end at LF; the LF and a CR right before it are not part of the line. A last piece
// without LF is a line unless it is empty; a CR at its end stays.
[[nodiscard]] inline std::vector<std::string> split_lines(std::string_view content) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      lines.emplace_back(content);
      break;
    }
    std::string_view line = content.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    content.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace fuzz
