// Path identity on Windows: the final path name of an open object, or the full lower-case
// mapping built from the system's simple mapping plus the cases it lacks.
#include "platform/path_key.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "common/utf.h"
#include "platform/windows/long_path.h"
#include "platform/windows/unique_handles.h"
#include "platform/windows/windows_api.h"

namespace platform {
namespace {

// Gives paths a comparable form in two independent ways. One opens the object and asks the system
// for its final name, so it needs an existing path; the other lower-cases text without touching
// the disk. Lower-casing goes code point by code point through the system's mapping, except for
// two capitals handled here, and the sorted range tables decide which sigma a word takes.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "platform/windows/case_context_table.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
  // Finds the first range starting after cp, so only the one before it can hold cp. This needs
  // ranges sorted and not overlapping: with 65-90 and 97-122, 95 lands on the second, and the
  // first ends at 90, so the answer is false.
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                    [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

bool is_cased(char32_t cp) { return in_ranges(kCasedRanges, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorableRanges, cp); }

// Capital sigma becomes final sigma after a cased letter (case-ignorables between) when no
// cased letter follows (case-ignorables between).
bool is_final_sigma(std::u32string_view text, std::size_t index) {
  bool cased_before = false;
  for (std::size_t i = index; i-- > 0;) {
    if (is_case_ignorable(text[i])) continue;
    // The nearest character that is not case-ignorable decides alone; a sigma with none before it
    // is not final.
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = index + 1; i < text.size(); ++i) {
    if (is_case_ignorable(text[i])) continue;
    return !is_cased(text[i]);
  }
  return true;
}

std::u16string simple_lower(const std::u16string& text) {
  // The system call rejects a length of zero, so empty text returns before it.
  if (text.empty()) return text;
  const auto* source = reinterpret_cast<const wchar_t*>(text.c_str());
  const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, source, static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr, 0);
  // There is no error result: a failed mapping ends the process.
  if (length <= 0) std::abort();
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, source, static_cast<int>(text.size()),
                      reinterpret_cast<wchar_t*>(out.data()), length, nullptr, nullptr, 0) != length) {
    std::abort();
  }
  return out;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // Splits the offset above 0x10000 into ten high and ten low bits: U+10400 has offset 0x400 and
    // becomes 0xD801 0xDC00.
    out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

}  // namespace

std::expected<std::string, OsError> canonical_path_utf8(const std::filesystem::path& path) {
  // No access rights are asked for, since only the name is read; backup semantics lets directories
  // open, and links are followed to their target.
  const FileHandle handle(::CreateFileW(file_call_path(path).c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::unexpected(last_os_error());
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(last_os_error());
    if (length < buffer.size()) {
      return common::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
    }
    buffer.resize(length + 1);
  }
}

std::string to_lower_full(std::string_view utf8) {
  const std::u32string code_points = common::utf8_to_code_points_lossy(utf8);
  // The system maps one code point at a time; the two context- or length-changing mappings of
  // the full mapping are applied here.
  std::u16string out;
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t cp = code_points[i];
    if (cp == U'\u0130') {
      out += u"i\u0307";
    } else if (cp == U'\u03A3') {
      // The context is read from the original code points, not from the output, whose length may
      // differ. In "ΟΣ" the sigma follows a cased letter and ends the text, so it becomes ς; a
      // lone "Σ" becomes σ.
      out += is_final_sigma(code_points, i) ? u'\u03C2' : u'\u03C3';
    } else {
      std::u16string single;
      append_utf16(single, cp);
      out += simple_lower(single);
    }
  }
  return common::utf16_to_utf8_lossy(out);
}

}  // namespace platform
