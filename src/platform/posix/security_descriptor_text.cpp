// A validating reader of security descriptor texts: parts "O:", "G:", "D:" and "S:", access-list
// flags, entries "(type;flags;rights;object;inherited object;account)" and account names.
#include "platform/posix/security_descriptor_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::posix {
namespace {

// Turns a descriptor text into two yes-or-no answers: may the shared accounts wait on an event,
// and may they signal it. The entry function narrows the text to ASCII and hands it to a Reader,
// whose position moves forward through the parts. Entries are split and checked field by field,
// and plain allow and deny entries for shared accounts feed a RightDecision. The first malformed
// piece ends the reading with an error, so no partial answer comes out.
constexpr std::uint32_t kEventQueryState = 0x0001;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;

// The rights that let a holder wait on an event, and those that let it signal one.
constexpr std::uint32_t kWaitRights = kSynchronize | kEventQueryState | kGenericRead | kGenericExecute | kGenericAll;
// kGenericAll is in both masks, so one "GA" entry can settle waiting and signalling together.
constexpr std::uint32_t kSignalRights = kEventModifyState | kGenericWrite | kGenericAll;

struct NamedRight {
  std::string_view code;
  std::uint32_t mask;
};

// Codes are looked up by field, so "WD" here is a right while "WD" in the last field is an
// account. File codes count for events through their bits: "FR" is 0x00120089, whose lowest bit is
// kEventQueryState, so it lets a holder wait.
constexpr std::array<NamedRight, 27> kNamedRights = {{
    {"GA", kGenericAll}, {"GR", kGenericRead}, {"GW", kGenericWrite}, {"GX", kGenericExecute}, {"RC", 0x00020000},
    {"SD", 0x00010000},  {"WD", 0x00040000},   {"WO", 0x00080000},    {"RP", 0x00000010},      {"WP", 0x00000020},
    {"CC", 0x00000001},  {"DC", 0x00000002},   {"LC", 0x00000004},    {"SW", 0x00000008},      {"LO", 0x00000080},
    {"DT", 0x00000040},  {"CR", 0x00000100},   {"FA", 0x001F01FF},    {"FR", 0x00120089},      {"FW", 0x00120116},
    {"FX", 0x001200A0},  {"KA", 0x000F003F},   {"KR", 0x00020019},    {"KW", 0x00020006},      {"KX", 0x00020019},
    {"NR", 0x00000001},  {"NW", 0x00000002},
}};

// Account aliases; the first four stand for every other signed-in account.
constexpr std::array<std::string_view, 4> kSharedAliases = {"AU", "WD", "BU", "IU"};
// The same four accounts as kSharedAliases, in the same order, since a text may use either form. A
// change to one list needs the same change to the other.
constexpr std::array<std::string_view, 4> kSharedSids = {"S-1-5-11", "S-1-1-0", "S-1-5-32-545", "S-1-5-4"};
// The size must equal the number of entries: a larger one would leave empty strings at the end of
// the list.
constexpr std::array<std::string_view, 52> kKnownAliases = {
    "AU", "WD", "BU", "IU", "AA", "AC", "AN", "AO", "AP", "AS", "BA", "BG", "BO", "CA", "CD", "CG", "CN", "CO",
    "CY", "DA", "DC", "DD", "DG", "DU", "EA", "ED", "EK", "ER", "ES", "HA", "HI", "IS", "KA", "LA", "LG", "LS",
    "LU", "LW", "ME", "MP", "MU", "NO", "NS", "NU", "OW", "PA", "PO", "PS", "PU", "RC", "SY", "SU"};

constexpr std::array<std::string_view, 9> kAceFlags = {"CI", "OI", "NP", "IO", "ID", "SA", "FA", "TP", "CR"};

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unsigned number in C notation: 0x hexadecimal, leading 0 octal, otherwise decimal.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t limit) {
  unsigned base = 10;
  // A bare "0x" is too short for this branch; it falls to the octal one, where the "x" is refused.
  // A lone "0" stays decimal.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && is_hex_digit(c)) {
      // Setting bit 0x20 turns an upper-case letter into lower case: "B" becomes "b", and 'b' -
      // 'a' + 10 is 11.
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so the value cannot wrap: the largest limit used here has 48 bits,
    // and sixteen times that still fits in 64.
    if (value > limit) return std::nullopt;
  }
  return value;
}

// "S-1-<authority>-<sub>..." with up to 15 sub-authorities, or a known two-letter alias.
bool is_valid_account(std::string_view text) {
  // Two characters can only be an alias, as the shortest numeric form is longer.
  if (text.size() == 2) return contains(kKnownAliases, text);
  if (!text.starts_with("S-1-")) return false;
  text.remove_prefix(4);
  std::vector<std::string_view> pieces;
  // Splits what follows "S-1-": "S-1-5-32-545" gives "5", "32" and "545", the authority and two
  // sub-authorities. A trailing dash gives an empty piece, which is refused below.
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    pieces.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() < 2 || pieces.size() > 16) return false;
  if (!parse_number(pieces[0], 0xFFFFFFFFFFFFULL)) return false;
  return std::all_of(pieces.begin() + 1, pieces.end(), [](std::string_view piece) {
    // The digit test keeps hexadecimal out of the sub-authorities, though the authority before
    // them may use it. Each must fit in 32 bits.
    return !piece.empty() && std::all_of(piece.begin(), piece.end(), is_digit) && parse_number(piece, 0xFFFFFFFFULL);
  });
}

bool is_shared_account(std::string_view text) { return contains(kSharedAliases, text) || contains(kSharedSids, text); }

std::optional<std::uint32_t> parse_rights(std::string_view text) {
  // An empty field is valid and grants or denies nothing, as a zero mask decides neither right.
  if (text.empty()) return 0U;
  // No named right starts with a digit, so the first character tells the two notations apart.
  if (is_digit(text[0])) {
    const auto value = parse_number(text, 0xFFFFFFFFULL);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
  }
  if (text.size() % 2 != 0) return std::nullopt;
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string_view code = text.substr(i, 2);
    const auto named = std::find_if(kNamedRights.begin(), kNamedRights.end(),
                                    [code](const NamedRight& right) { return right.code == code; });
    if (named == kNamedRights.end()) return std::nullopt;
    // Codes add up: "GRGW" gives 0x80000000 | 0x40000000 = 0xC0000000.
    mask |= named->mask;
  }
  return mask;
}

bool has_ace_flag(std::string_view text, std::string_view flag) {
  // Steps by whole codes, because a plain search would find "IO" across the two codes of "CIOI".
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text.substr(i, 2) == flag) return true;
  }
  return false;
}

bool is_valid_ace_flags(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    if (!contains(kAceFlags, text.substr(i, 2))) return false;
  }
  return true;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
bool is_valid_guid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

// Access rights granted or denied to the shared accounts, evaluated in list order per right as
// the system does: the first entry that names a right decides it.
struct RightDecision {
  // Empty until an entry decides the right; a right still empty at the end of the list counts as
  // refused.
  std::optional<bool> wait;
  std::optional<bool> signal;

  // A mask may settle one right and leave the other open. After a deny of "GW", an allow of "GA"
  // sets wait to true but leaves signal false, so entries must be applied in text order.
  void apply(std::uint32_t mask, bool allow) {
    if ((mask & kWaitRights) != 0 && !wait) wait = allow;
    if ((mask & kSignalRights) != 0 && !signal) signal = allow;
  }
};

// Holds only a view, so the text must outlive the reader. The position is never reset, so one
// reader serves one call of read().
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<SharedAccess, WinError> read() {
    bool seen_owner = false;
    bool seen_group = false;
    bool seen_dacl = false;
    bool seen_sacl = false;
    std::optional<SharedAccess> dacl_access;
    while (position_ < text_.size()) {
      if (!at_part_start()) return std::unexpected(kErrorInvalidParameter);
      const char part = text_[position_];
      position_ += 2;
      // The last case can only be "S", since at_part_start() has let through just these four
      // letters.
      bool* seen = part == 'O' ? &seen_owner : part == 'G' ? &seen_group : part == 'D' ? &seen_dacl : &seen_sacl;
      if (*seen) return std::unexpected(kErrorInvalidParameter);
      *seen = true;
      if (part == 'O' || part == 'G') {
        if (!is_valid_account(take_until_part())) return std::unexpected(kErrorInvalidAcl);
        continue;
      }
      auto access = read_access_list(part == 'D');
      if (!access) return std::unexpected(access.error());
      // The result for an "S" part is dropped; reading it serves to validate it and to move past
      // it.
      if (part == 'D') dacl_access = *access;
    }
    // A descriptor without an access list (a null list) lets everyone in.
    return dacl_access.value_or(SharedAccess{.may_wait = true, .may_signal = true});
  }

 private:
  bool at_part_start() const {
    if (position_ + 1 >= text_.size() || text_[position_ + 1] != ':') return false;
    const char c = text_[position_];
    return c == 'O' || c == 'G' || c == 'D' || c == 'S';
  }

  // Stops at a part letter followed by a colon: in "O:BAG:SY" the owner is "BA". The "S" of a
  // numeric account is followed by a dash, so it does not end the account.
  std::string_view take_until_part() {
    const std::size_t start = position_;
    while (position_ < text_.size() && !at_part_start()) ++position_;
    return text_.substr(start, position_ - start);
  }

  std::expected<SharedAccess, WinError> read_access_list(bool discretionary) {
    bool no_access_control = false;
    while (position_ < text_.size() && text_[position_] != '(' && !at_part_start()) {
      const std::string_view rest = text_.substr(position_);
      if (rest.starts_with("NO_ACCESS_CONTROL")) {
        no_access_control = true;
        // 17 is the length of "NO_ACCESS_CONTROL". The entries after it are still validated,
        // though they no longer affect the answer.
        position_ += 17;
      } else if (rest.starts_with("AI") || rest.starts_with("AR")) {
        position_ += 2;
      } else if (rest.starts_with("P")) {
        position_ += 1;
      } else {
        return std::unexpected(kErrorInvalidAcl);
      }
    }
    RightDecision decision;
    while (position_ < text_.size() && text_[position_] == '(') {
      const std::size_t close = text_.find(')', position_);
      if (close == std::string_view::npos) return std::unexpected(kErrorInvalidAcl);
      const std::string_view entry = text_.substr(position_ + 1, close - position_ - 1);
      position_ = close + 1;
      if (auto read = read_entry(entry, discretionary, decision); !read) return std::unexpected(read.error());
    }
    if (position_ < text_.size() && !at_part_start()) return std::unexpected(kErrorInvalidAcl);
    if (no_access_control) return SharedAccess{.may_wait = true, .may_signal = true};
    // A list that is present but empty, as in "D:", refuses both rights, unlike a text with no
    // "D:" part.
    return SharedAccess{.may_wait = decision.wait.value_or(false), .may_signal = decision.signal.value_or(false)};
  }

  static std::expected<void, WinError> read_entry(std::string_view entry, bool discretionary, RightDecision& decision) {
    std::vector<std::string_view> fields;
    // Keeps empty fields, so "A;;GA;;;WD" splits into the six that are required: "A", "", "GA",
    // "", "" and "WD".
    for (std::size_t start = 0;;) {
      const std::size_t semicolon = entry.find(';', start);
      fields.push_back(
          entry.substr(start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
      if (semicolon == std::string_view::npos) break;
      start = semicolon + 1;
    }
    if (fields.size() != 6) return std::unexpected(kErrorInvalidAcl);
    const std::string_view type = fields[0];
    static constexpr std::array<std::string_view, 7> kDiscretionaryTypes = {"A", "D", "OA", "OD", "XA", "XD", "ZA"};
    static constexpr std::array<std::string_view, 5> kSystemTypes = {"AU", "AL", "OU", "OL", "ML"};
    if (discretionary ? !contains(kDiscretionaryTypes, type) : !contains(kSystemTypes, type)) {
      return std::unexpected(kErrorInvalidAcl);
    }
    const bool object_entry = type.starts_with("O");
    if (!is_valid_ace_flags(fields[1])) return std::unexpected(kErrorInvalidAcl);
    const auto rights = parse_rights(fields[2]);
    if (!rights) return std::unexpected(kErrorInvalidAcl);
    // Only types starting with "O" may carry GUIDs; for the others both fields must be empty.
    for (const std::string_view guid : {fields[3], fields[4]}) {
      if (!guid.empty() && (!object_entry || !is_valid_guid(guid))) return std::unexpected(kErrorInvalidAcl);
    }
    if (!is_valid_account(fields[5])) return std::unexpected(kErrorInvalidAcl);
    // Entries that only pass to child objects (inherit-only) do not apply to the object itself.
    const bool inherit_only = has_ace_flag(fields[1], "IO");
    // Other types and other accounts are validated like these but do not change the decision.
    if (discretionary && !inherit_only && (type == "A" || type == "D") && is_shared_account(fields[5])) {
      decision.apply(*rights, type == "A");
    }
    return {};
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

// One matching bit is enough. The masks are those RightDecision uses, so requests and descriptors
// are judged alike.
bool rights_allow_wait(std::uint32_t access) { return (access & kWaitRights) != 0; }

bool rights_allow_signal(std::uint32_t access) { return (access & kSignalRights) != 0; }

std::expected<SharedAccess, WinError> parse_security_descriptor_text(std::u16string_view text) {
  // The text is read up to its terminating NUL; it is made of ASCII characters only.
  text = text.substr(0, text.find(u'\0'));
  std::string ascii;
  ascii.reserve(text.size());
  for (const char16_t unit : text) {
    // Tested before the cast, so narrowing to char loses nothing.
    if (unit > 0x7F) return std::unexpected(kErrorInvalidParameter);
    ascii.push_back(static_cast<char>(unit));
  }
  // `ascii` lives until read() returns, and the result holds no view into it.
  return Reader(ascii).read();
}

}  // namespace platform::posix
