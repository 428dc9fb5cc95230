// Domain to ASCII on ICU's UTS #46 implementation, with the newer UTS #46 data ICU may lack.
#include "platform/idna.h"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/utf.h"
#include "platform/uts46_supplement.h"

namespace platform {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UniqueIdna = std::unique_ptr<UIDNA, IdnaCloser>;

// Stands in for ideographs newer than ICU's data: an Extension C ideograph, valid and left to
// right like them, and the mapping target of no other code point.
constexpr char32_t kPlaceholder = 0x2A700;

UniqueIdna open_idna(bool be_strict) {
  // Nontransitional processing with joiner and bidi checks. ICU always checks hyphens, so those
  // errors are ignored below instead.
  std::uint32_t options =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  if (be_strict) options |= UIDNA_USE_STD3_RULES;
  UErrorCode status = U_ZERO_ERROR;
  UniqueIdna idna(uidna_openUTS46(options, &status));
  if (U_FAILURE(status)) return nullptr;
  return idna;
}

const UIDNA* idna_for(bool be_strict) {
  // One converter per mode, opened once; an ICU converter may be used from several threads.
  static const UniqueIdna lenient = open_idna(false);
  static const UniqueIdna strict = open_idna(true);
  return be_strict ? strict.get() : lenient.get();
}

// Error bits that the URL Standard's options turn off.
std::uint32_t ignored_errors(bool be_strict) {
  std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!be_strict) ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  return ignored;
}

using IcuConversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

std::expected<std::string, std::monostate> run_icu(IcuConversion convert, const std::string& name, bool be_strict) {
  const UIDNA* idna = idna_for(be_strict);
  if (idna == nullptr || name.size() > static_cast<std::size_t>(INT32_MAX / 4))
    return std::unexpected(std::monostate{});
  std::string out(name.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = convert(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~ignored_errors(be_strict)) != 0) return std::unexpected(std::monostate{});
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool lengths_fit_dns(std::string_view ascii) {
  std::string_view name = ascii;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    if (dot == start || dot - start > 63) return false;
    start = dot + 1;
  }
  return true;
}

// For names with ideographs that ICU does not know: ICU checks and maps the name with stand-ins,
// the ideographs are put back, and the labels are encoded here.
std::expected<std::string, std::monostate> to_ascii_with_newer_ideographs(const std::u32string& name, bool be_strict) {
  std::u32string substituted = name;
  std::vector<char32_t> originals;
  for (char32_t& c : substituted) {
    if (uts46::is_newer_ideograph(c) || c == kPlaceholder) {
      originals.push_back(c);
      c = kPlaceholder;
    }
  }
  auto unicode = run_icu(uidna_nameToUnicodeUTF8, common::code_points_to_utf8(substituted), be_strict);
  if (!unicode) return unicode;
  std::u32string restored = common::utf8_to_code_points_lossy(*unicode);
  std::size_t next = 0;
  for (char32_t& c : restored) {
    if (c != kPlaceholder) continue;
    if (next == originals.size()) return std::unexpected(std::monostate{});
    c = originals[next++];
  }
  std::string ascii;
  std::size_t start = 0;
  while (start <= restored.size()) {
    std::size_t dot = restored.find(U'.', start);
    if (dot == std::u32string::npos) dot = restored.size();
    const std::u32string_view label = std::u32string_view(restored).substr(start, dot - start);
    bool is_ascii = true;
    for (char32_t c : label) is_ascii = is_ascii && c < 0x80;
    if (is_ascii) {
      ascii += common::code_points_to_utf8(label);
    } else {
      const std::optional<std::string> encoded = uts46::punycode_encode(label);
      if (!encoded) return std::unexpected(std::monostate{});
      ascii += "xn--" + *encoded;
    }
    if (dot < restored.size()) ascii.push_back('.');
    start = dot + 1;
  }
  if (be_strict && !lengths_fit_dns(ascii)) return std::unexpected(std::monostate{});
  return ascii;
}

}  // namespace

std::expected<std::string, std::monostate> domain_to_ascii(std::string_view domain, bool be_strict) {
  const std::u32string name = uts46::apply_supplement(common::utf8_to_code_points_lossy(domain));
  for (char32_t c : name) {
    if (uts46::is_newer_ideograph(c)) return to_ascii_with_newer_ideographs(name, be_strict);
  }
  return run_icu(uidna_nameToASCII_UTF8, common::code_points_to_utf8(name), be_strict);
}

}  // namespace platform
