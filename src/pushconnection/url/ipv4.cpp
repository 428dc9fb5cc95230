// IPv4 addresses in every number form the WHATWG URL Standard accepts, and their dotted form.
#include "pushconnection/url/ipv4.h"

#include <optional>
#include <vector>

#include "pushconnection/url/code_points.h"

namespace url::detail {
namespace {

// Values beyond this are as invalid as any larger one, so parsing saturates here.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// Returns at least one part, so callers may use back() unchecked: empty text gives one empty part,
// and "1.2." gives "1", "2" and an empty one.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The prefix picks the radix and is removed: "010" is 8, "0x10" is 16, and "08" is no number. A
// bare "0x" has no digits left and counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<char32_t>(static_cast<unsigned char>(ch));
    const bool is_digit = radix == 16 ? is_ascii_hex_digit(c) : (is_ascii_digit(c) && hex_value(c) < radix);
    if (!is_digit) return std::nullopt;
    value = value * radix + hex_value(c);
    // Clamping after each digit keeps the next multiplication far below the 64-bit limit. Without
    // it, a long number could wrap around to a small value and pass as an address.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

}  // namespace

bool ends_in_number(std::string_view ascii_domain) {
  std::vector<std::string_view> parts = split_on_dots(ascii_domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  // The digit test also catches "09", which is not valid octal. Such a host is thereby sent to
  // parse_ipv4 and refused there, not accepted as a domain.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, ParseFailure> parse_ipv4(std::string_view ascii_domain) {
  std::vector<std::string_view> parts = split_on_dots(ascii_domain);
  // Forgives one trailing dot only. "1.2.." keeps an empty part, which fails as a number below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(ParseFailure{});
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::unexpected(ParseFailure{});
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(ParseFailure{});
  }
  const std::uint64_t last = numbers.back();
  // The last part fills all bytes that the earlier parts leave: with four parts it must be below
  // 256, with three below 65536, with one below 2^32.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::unexpected(ParseFailure{});
  std::uint64_t address = last;
  // Earlier parts take the top bytes in order. "1.2.3" gives 3 + (1 << 24) + (2 << 16), which is
  // 1.2.0.3.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

}  // namespace url::detail
