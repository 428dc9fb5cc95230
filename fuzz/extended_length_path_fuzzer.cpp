// The extended-length form of full Windows paths, given any text (a --profile value, a
// LastPlatformDir= line, after the system made it full).
//
// The input is read as UTF-8 (lossy) and as UTF-16 units taken two bytes at a time. Properties:
// the form either leaves the path as it is or puts exactly "\\?\" before a drive path or turns
// "\\server\share..." into "\\?\UNC\server\share..."; it is changed only when it holds no "/"
// and no "." or ".." part, so that nothing the system would resolve becomes literal; giving the
// form again changes nothing; and taking the prefix away gives the path back.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/extended_length_path.h"
#include "common/utf.h"
#include "fuzz_check.h"

namespace {

std::string shown(std::u16string_view text) { return common::utf16_to_utf8_lossy(text); }

bool has_relative_part(std::u16string_view path) {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find(u'\\', begin);
    const std::u16string_view part = path.substr(begin, end == std::u16string_view::npos ? end : end - begin);
    if (part == u"." || part == u"..") return true;
    if (end == std::u16string_view::npos) return false;
    begin = end + 1;
  }
}

void check_path(std::u16string_view path) {
  const std::u16string form = common::extended_length_form(path);
  const std::string input = shown(path);
  if (form == path) {
    fuzz::check(common::extended_length_form(form) == form, "an unchanged path changes the second time", input);
    return;
  }
  const bool drive = form == u"\\\\?\\" + std::u16string(path);
  const bool share = path.starts_with(u"\\\\") && form == u"\\\\?\\UNC\\" + std::u16string(path.substr(2));
  fuzz::check(drive != share, "the form is neither a drive's nor a share's", input, shown(form));
  if (drive) {
    fuzz::check(path.size() >= 3 && path[1] == u':' && path[2] == u'\\', "a prefix before no drive path", input);
  }
  if (share) {
    const std::u16string_view rest = path.substr(2);
    const std::size_t server_end = rest.find(u'\\');
    fuzz::check(server_end != 0 && server_end != std::u16string_view::npos && server_end + 1 < rest.size() &&
                    rest[server_end + 1] != u'\\',
                "a share form without both a server and a share name", input);
  }
  fuzz::check(path.find(u'/') == std::u16string_view::npos, "a path with '/' took the form", input);
  fuzz::check(!has_relative_part(path), "a path with a '.' or '..' part took the form", input);
  fuzz::check(common::extended_length_form(form) == form, "the form changes when given again", shown(form));
  fuzz::check(common::without_extended_length_prefix(form) == path, "taking the prefix away changes the path", input,
              shown(form));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_path(common::utf8_to_utf16(fuzz::as_text(data, size)));
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  check_path(units);
  return 0;
}
