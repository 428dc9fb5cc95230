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

bool is_drive_path(std::u16string_view path) {
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == u':' && path[2] == u'\\';
}

// \\server\share: both names present, so that "\\" or "\\server" alone are no share.
bool is_share_path(std::u16string_view path) {
  if (!path.starts_with(u"\\\\")) return false;
  const std::u16string_view rest = path.substr(2);
  const std::size_t server_end = rest.find(u'\\');
  return server_end != 0 && server_end != std::u16string_view::npos && server_end + 1 < rest.size() &&
         rest[server_end + 1] != u'\\';
}

bool takes_the_form(std::u16string_view path) {
  // Already extended, an NT path or a device path.
  if (path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\") || path.starts_with(u"\\\\.\\")) return false;
  if (path.find(u'/') != std::u16string_view::npos || has_relative_part(path)) return false;
  return is_drive_path(path) || is_share_path(path);
}

}  // namespace

std::u16string extended_length_form(std::u16string_view full_path) {
  if (!takes_the_form(full_path)) return std::u16string(full_path);
  if (full_path.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(full_path.substr(2));
  return u"\\\\?\\" + std::u16string(full_path);
}

std::u16string without_extended_length_prefix(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + std::u16string(path.substr(8));
  if (path.starts_with(u"\\\\?\\")) return std::u16string(path.substr(4));
  return std::u16string(path);
}

}  // namespace common
