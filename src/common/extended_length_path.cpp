// The extended-length form of a full Windows path.
#include "common/extended_length_path.h"

namespace common {
namespace {

bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A part that the extended-length form would take literally where the system resolves it.
bool has_relative_part(std::u16string_view path) {
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find(u'\\', begin);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(begin, end - begin);
    if (part == u"." || part == u"..") return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

std::u16string extended_length_form(std::u16string_view full_path) {
  const std::u16string unchanged(full_path);
  if (full_path.starts_with(u"\\\\?\\") || full_path.starts_with(u"\\??\\") || full_path.starts_with(u"\\\\.\\")) {
    return unchanged;
  }
  if (full_path.find(u'/') != std::u16string_view::npos || has_relative_part(full_path)) return unchanged;
  if (full_path.size() >= 3 && is_drive_letter(full_path[0]) && full_path[1] == u':' && full_path[2] == u'\\') {
    return u"\\\\?\\" + unchanged;
  }
  // \\server\share: both names present, so that "\\" or "\\server" alone stay as they are.
  if (full_path.starts_with(u"\\\\")) {
    const std::u16string_view rest = full_path.substr(2);
    const std::size_t server_end = rest.find(u'\\');
    if (server_end == 0 || server_end == std::u16string_view::npos || server_end + 1 >= rest.size()) return unchanged;
    if (rest[server_end + 1] == u'\\') return unchanged;
    return u"\\\\?\\UNC\\" + std::u16string(rest);
  }
  return unchanged;
}

std::u16string without_extended_length_prefix(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + std::u16string(path.substr(8));
  if (path.starts_with(u"\\\\?\\")) return std::u16string(path.substr(4));
  return std::u16string(path);
}

}  // namespace common
