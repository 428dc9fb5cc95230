// Domain to ASCII on the Windows IDN API, label by label, brought close to UTS #46.
#include "platform/idna.h"

#include <string>

#include "common/utf.h"
#include "platform/uts46_supplement.h"
#include "platform/windows/windows_api.h"

namespace platform {
namespace {

using Failure = std::unexpected<std::monostate>;

// Code points that UTS #46 ignores; the IDN API fails on a piece that maps to nothing, so they
// are dropped before it is called.
bool is_ignored(char32_t c) {
  return c == 0x00AD || c == 0x034F || (c >= 0x180B && c <= 0x180D) || c == 0x180F || c == 0x200B || c == 0x2060 ||
         c == 0x2064 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_full_stop(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

std::wstring to_wide(std::u32string_view text) {
  const std::u16string units = common::utf8_to_utf16(common::code_points_to_utf8(text));
  return std::wstring(units.begin(), units.end());
}

using IdnConversion = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

std::optional<std::wstring> convert(IdnConversion function, DWORD flags, const std::wstring& input) {
  const int needed = function(flags, input.c_str(), static_cast<int>(input.size()), nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  const int written = function(flags, input.c_str(), static_cast<int>(input.size()), out.data(), needed);
  if (written <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string lower_ascii(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) out.push_back(static_cast<char>(c >= L'A' && c <= L'Z' ? c + 32 : c));
  return out;
}

bool is_std3_ascii_label(std::string_view label) {
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Kept out of the IDN API's reach: the four deviation characters, which it maps away or drops
// (as the older IDNA2003 does), and ideographs newer than its tables; all of them are starters
// that neither map nor compose.
bool is_kept_as_is(char32_t c) {
  return c == 0x00DF || c == 0x03C2 || c == 0x200C || c == 0x200D || uts46::is_newer_ideograph(c);
}

std::u32string to_code_points(std::wstring_view wide) {
  return common::utf8_to_code_points_lossy(common::utf16_to_utf8_lossy(std::u16string(wide.begin(), wide.end())));
}

std::optional<std::u32string> map_piece(std::u32string_view piece, DWORD flags) {
  const std::optional<std::wstring> ascii = convert(IdnToAscii, flags, to_wide(piece));
  if (!ascii) return std::nullopt;
  if (!lower_ascii(*ascii).starts_with("xn--")) return to_code_points(*ascii);
  const std::optional<std::wstring> unicode = convert(IdnToUnicode, flags, *ascii);
  if (!unicode) return std::nullopt;
  return to_code_points(*unicode);
}

std::u32string nfc(std::u32string_view text);

std::optional<std::u32string> map_run(std::u32string_view run, DWORD flags) {
  std::optional<std::u32string> mapped = map_piece(run, flags);
  if (mapped && !(lower_ascii(to_wide(*mapped)).starts_with("xn--"))) return mapped;
  // The run maps to ASCII that reads as Punycode (U+02E3 U+2115 U+FE63 is "xn-"), which makes
  // the API's answer ambiguous: map each code point alone, then compose the result again.
  std::u32string out;
  for (char32_t c : run) {
    const std::optional<std::u32string> one = map_piece(std::u32string_view(&c, 1), flags);
    if (!one) return std::nullopt;
    out += *one;
  }
  return nfc(out);
}

// The mapped form of a label. The IDN API maps ß and ς away and drops the joiners (as the older
// IDNA2003 does), so those four are kept out of its reach; ASCII is lower-cased here, which also
// keeps long labels away from the API's DNS length limit. A non-ASCII run takes the ASCII letter
// before it along, since the two may compose.
std::optional<std::u32string> map_label(std::u32string_view label, DWORD flags) {
  std::u32string out;
  std::size_t i = 0;
  while (i < label.size()) {
    const char32_t c = label[i];
    const bool next_is_other = i + 1 < label.size() && label[i + 1] >= 0x80 && !is_kept_as_is(label[i + 1]);
    if (is_kept_as_is(c) || (c < 0x80 && !next_is_other)) {
      out.push_back(c >= U'A' && c <= U'Z' ? c + 0x20 : c);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < label.size() && label[end] >= 0x80 && !is_kept_as_is(label[end])) ++end;
    const std::optional<std::u32string> mapped = map_run(label.substr(i, end - i), flags);
    if (!mapped) return std::nullopt;
    out += *mapped;
    i = end;
  }
  return out;
}

WORD character_type3(char32_t c) {
  const std::wstring wide = to_wide(std::u32string_view(&c, 1));
  WORD types[2] = {0, 0};
  if (!GetStringTypeW(CT_CTYPE3, wide.c_str(), static_cast<int>(wide.size()), types)) return 0;
  return types[0];
}

std::u32string nfd(std::u32string_view text) {
  const std::wstring wide = to_wide(text);
  wchar_t out[64];
  const int length = NormalizeString(NormalizationD, wide.c_str(), static_cast<int>(wide.size()), out, 64);
  if (length <= 0) return std::u32string(text);
  return to_code_points(std::wstring_view(out, static_cast<std::size_t>(length)));
}

std::u32string nfc(std::u32string_view text) {
  const std::wstring wide = to_wide(text);
  const int needed = NormalizeString(NormalizationC, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
  if (needed <= 0) return std::u32string(text);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  const int length = NormalizeString(NormalizationC, wide.c_str(), static_cast<int>(wide.size()), out.data(), needed);
  if (length <= 0) return std::u32string(text);
  out.resize(static_cast<std::size_t>(length));
  return to_code_points(out);
}

// Whether canonical ordering swaps the two marks, which it does when 0 < ccc(second) < ccc(first).
bool reorders(char32_t first, char32_t second) {
  return nfd(std::u32string{U'a', first, second}) == std::u32string{U'a', second, first};
}

// A mark as the character types tell (Basic Multilingual Plane only), or by a nonzero canonical
// combining class: 1..229 sorts before U+0301 (230), 221 and above after U+0316 (220). A
// precomposed character counts as what it starts with.
bool is_combining_mark(char32_t c) {
  const std::u32string decomposed = nfd(std::u32string_view(&c, 1));
  if (!decomposed.empty()) c = decomposed.front();
  if (c >= 0x300 && c <= 0xFFFF && (character_type3(c) & (C3_NONSPACING | C3_DIACRITIC)) != 0) return true;
  return reorders(0x0301, c) || reorders(c, 0x0316);
}

// A virama has canonical combining class 9; the normalizer's ordering tells, against U+0301
// (class 230) and U+094D (class 9), whether a mark's class is exactly 9.
bool is_virama(char32_t c) {
  if (c == 0x094D) return true;
  return reorders(0x0301, c) && !reorders(0x094D, c) && !reorders(c, 0x094D);
}

// The UTS #46 validity criteria that the IDN API's older rules do not apply: no leading
// combining mark, and a joiner only after a virama (the joining-type rule for U+200C aside).
bool is_valid_mapped_label(std::u32string_view label) {
  if (!label.empty() && is_combining_mark(label.front())) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == 0x200C || label[i] == 0x200D) {
      if (i == 0 || !is_virama(label[i - 1])) return false;
    }
  }
  return true;
}

std::optional<std::string> ascii_label_to_ascii(std::u32string_view label, DWORD flags, bool may_be_punycode);

// A label with non-ASCII code points: mapped, checked, and encoded as Punycode unless the mapping
// left only ASCII.
std::optional<std::string> unicode_label_to_ascii(std::u32string_view label, DWORD flags, bool may_be_punycode) {
  const std::optional<std::u32string> mapped = map_label(label, flags);
  if (!mapped) return std::nullopt;
  bool is_ascii = true;
  for (char32_t c : *mapped) is_ascii = is_ascii && c < 0x80;
  if (is_ascii) return ascii_label_to_ascii(*mapped, flags, may_be_punycode);
  // A label that reads as Punycode must be ASCII.
  if (mapped->starts_with(U"xn--") || !is_valid_mapped_label(*mapped)) return std::nullopt;
  const std::optional<std::string> encoded = uts46::punycode_encode(*mapped);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

std::optional<std::string> ascii_label_to_ascii(std::u32string_view label, DWORD flags, bool may_be_punycode) {
  const std::wstring wide = to_wide(label);
  std::string lowered = lower_ascii(wide);
  if ((flags & IDN_USE_STD3_ASCII_RULES) != 0 && !is_std3_ascii_label(lowered)) return std::nullopt;
  if (!lowered.starts_with("xn--")) return lowered;
  // A Punycode label must decode to a valid non-ASCII label, not itself Punycode, that converts
  // back to the same text.
  if (!may_be_punycode) return std::nullopt;
  const std::optional<std::wstring> unicode = convert(IdnToUnicode, flags, wide);
  if (!unicode) return std::nullopt;
  const std::u32string decoded = to_code_points(*unicode);
  bool decoded_ascii = true;
  for (char32_t c : decoded) decoded_ascii = decoded_ascii && c < 0x80;
  if (decoded_ascii) return std::nullopt;
  const std::optional<std::string> again = unicode_label_to_ascii(decoded, flags, false);
  if (!again || *again != lowered) return std::nullopt;
  return lowered;
}

std::optional<std::string> label_to_ascii(std::u32string_view label, bool be_strict) {
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  bool is_ascii = true;
  for (char32_t c : label) is_ascii = is_ascii && c < 0x80;
  return is_ascii ? ascii_label_to_ascii(label, flags, true) : unicode_label_to_ascii(label, flags, true);
}

}  // namespace

std::expected<std::string, std::monostate> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::u32string name = uts46::apply_supplement(common::utf8_to_code_points_lossy(domain));
  std::erase_if(name, is_ignored);
  // Labels go one at a time, so that empty labels and the full stop variants are handled here.
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_full_stop(name[end])) ++end;
    const std::u32string_view label = std::u32string_view(name).substr(start, end - start);
    if (label.empty()) {
      if (be_strict && end < name.size()) return Failure(std::monostate{});
    } else {
      const std::optional<std::string> ascii = label_to_ascii(label, be_strict);
      if (!ascii) return Failure(std::monostate{});
      if (be_strict && ascii->size() > 63) return Failure(std::monostate{});
      out += *ascii;
    }
    if (end < name.size()) out.push_back('.');
    start = end + 1;
  }
  if (be_strict && (out.size() > 254 || out.empty())) return Failure(std::monostate{});
  return out;
}

}  // namespace platform
