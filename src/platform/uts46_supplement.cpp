// The UTS #46 mapping changes after Unicode 15.0 and a Punycode encoder, shared by both platforms.
#include "platform/uts46_supplement.h"

#include <array>
#include <cstdint>

namespace platform::uts46 {
namespace {

// Runs two independent jobs: rewriting a domain one code point at a time through two ranges and a
// table, and encoding one label as Punycode digits. Zero marks a code point to drop, so a U+0000
// in the input vanishes too.
constexpr char32_t kIgnored = 0;

struct Mapping {
  char32_t from;
  char32_t to;  // kIgnored: the code point is dropped
};

constexpr std::array<Mapping, 17> kSingleMappings{{
    {0x04C0, 0x04CF},   // CYRILLIC LETTER PALOCHKA
    {0x10C7, 0x2D27},   // GEORGIAN CAPITAL LETTER YN
    {0x10CD, 0x2D2D},   // GEORGIAN CAPITAL LETTER AEN
    {0x1E9E, 0x00DF},   // LATIN CAPITAL LETTER SHARP S
    {0x2132, 0x214E},   // TURNED CAPITAL F
    {0x2183, 0x2184},   // ROMAN NUMERAL REVERSED ONE HUNDRED
    {0x2F868, 0x36FC},  // CJK compatibility ideographs with corrected decompositions
    {0x2F874, 0x5F53},
    {0x2F91F, 0x243AB},
    {0x2F95F, 0x7AEE},
    {0x2F9BF, 0x45D7},
    {0x115F, kIgnored},  // Hangul fillers
    {0x1160, kIgnored},
    {0x3164, kIgnored},
    {0xFFA0, kIgnored},
    {0x17B4, kIgnored},  // Khmer inherent vowels
    {0x17B5, kIgnored},
}};

// A result is not mapped again. The Georgian range shifts by a fixed offset: U+10A1 becomes
// U+2D01.
char32_t map_one(char32_t c) {
  if (c >= 0x10A0 && c <= 0x10C5) return c - 0x10A0 + 0x2D00;  // Georgian capitals
  if (c >= 0x1D173 && c <= 0x1D17A) return kIgnored;           // musical format controls
  for (const Mapping& mapping : kSingleMappings) {
    if (mapping.from == c) return mapping.to;
  }
  return c;
}

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;

// Takes 0 to 35: 25 gives 'z', 26 gives '0'.
char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Picks the next bias from the delta just written. With delta 745, 6 points and first set, 745 /
// 700 leaves 1, no loop runs, and 36 * 1 / 39 gives 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

}  // namespace

std::u32string apply_supplement(std::u32string_view domain) {
  std::u32string out;
  // Each code point yields one or none, so this capacity suffices.
  out.reserve(domain.size());
  for (char32_t c : domain) {
    const char32_t mapped = map_one(c);
    if (mapped != kIgnored) out.push_back(mapped);
  }
  return out;
}

bool is_newer_ideograph(char32_t c) { return (c >= 0x2EBF0 && c <= 0x2EE5D) || (c >= 0x323B0 && c <= 0x3347F); }

std::optional<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  // An all-ASCII label also ends in the delimiter: "abc" gives "abc-".
  if (basic > 0) out.push_back('-');
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  const auto total = static_cast<std::uint32_t>(label.size());
  while (handled < total) {
    std::uint32_t m = UINT32_MAX;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    // Tested by division before the product is formed, because the unsigned arithmetic below would
    // wrap silently.
    if ((m - n) > (UINT32_MAX - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      // Every smaller code point passed is one more insertion position to skip; a wrap to zero
      // means overflow.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      // Writes delta in variable-length digits, lowest first. For "bücher" delta is 744 + 1 = 745:
      // with bias 72 the digits are 10, 21 and 0, so "kva" follows "bcher-".
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // The scan has passed the last position for n, so counting resumes at the next code point's
    // first position.
    ++delta;
    ++n;
  }
  return out;
}

}  // namespace platform::uts46
