// IPv6 addresses: parsing with compression and an IPv4 tail, and the compressed serialization.
#include "pushconnection/url/ipv6.h"

#include <optional>
#include <utility>

#include "pushconnection/url/code_points.h"

namespace url::detail {

// Converts between IPv6 text and eight 16-bit pieces. Parsing takes the text without brackets and
// fills pieces from the left, remembering where "::" stood; at the end the pieces after it are
// moved to the right, leaving zeros between. Serializing goes the other way: it finds the zero run
// to shorten, then writes the pieces in lowercase hex and adds the brackets.
std::expected<Ipv6Address, ParseFailure> parse_ipv6(std::u32string_view input) {
  const auto failure = std::unexpected(ParseFailure{});
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  // Reading past the end gives a value that is no code point, so the character tests below simply
  // fail there and need no bounds check.
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : char32_t{0xFFFFFFFF}; };
  const auto at_end = [&] { return pointer >= input.size(); };

  if (at(pointer) == U':') {
    if (at(pointer + 1) != U':') return failure;
    pointer += 2;
    // The "::" uses up one piece itself, which stays zero. compress is the index of the first
    // piece after it.
    compress = ++piece_index;
  }
  while (!at_end()) {
    // Checked before anything is stored, so piece_index stays within the array.
    if (piece_index == 8) return failure;
    if (at(pointer) == U':') {
      if (compress) return failure;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end() && is_ascii_hex_digit(at(pointer))) {
      value = value * 16 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == U'.') {
      if (length == 0) return failure;
      pointer -= length;
      // The IPv4 tail needs two free pieces.
      if (piece_index > 6) return failure;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == U'.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return failure;
          }
        }
        if (!is_ascii_digit(at(pointer))) return failure;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = hex_value(at(pointer));
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return failure;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return failure;
          ++pointer;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168, or 0xC0A8.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return failure;
      break;
    }
    if (at(pointer) == U':') {
      ++pointer;
      // A single colon must be followed by something. In "1::" the second colon follows, and the
      // next round takes it as the compression.
      if (at_end()) return failure;
    } else if (!at_end()) {
      return failure;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Swapping from the back moves the later pieces to the end. "1::2:3" has compress 2 and
    // piece_index 4, so 3 goes from index 3 to 7 and 2 from index 2 to 6.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of zero pieces, if it is longer than one piece.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    // Strictly greater, so the first of equally long runs wins, and a single zero piece is written
    // as "0".
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written its colon, so one more completes the "::"; at index 0
      // both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (address[i] >> shift) & 0xF;
      // Skips leading zeros but keeps the last digit: 0x00A0 becomes "a0" and 0 becomes "0".
      if (leading && nibble == 0 && shift != 0) continue;
      leading = false;
      out.push_back(kHex[nibble]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace url::detail
