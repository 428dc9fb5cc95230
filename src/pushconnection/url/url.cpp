// The basic URL parser of the WHATWG URL Standard: a state machine over the input's code points.
#include "pushconnection/url/url.h"

#include <string>

#include "pushconnection/url/code_points.h"
#include "pushconnection/url/host_parser.h"
#include "pushconnection/url/percent_encoding.h"
#include "pushconnection/url/scheme.h"

namespace url {
namespace {

using detail::EncodeSet;

// Lies above U+10FFFF, so it cannot equal a real code point. The encode sets would accept it as
// one to encode, so handlers test for it before they append.
constexpr char32_t kEof = 0xFFFFFFFF;

// Each state handles one code point per step, and run() then advances the pointer by one. A
// handler that decrements the pointer before it returns therefore hands the same code point to the
// next state.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// Removes leading and trailing C0 controls and spaces, then every tab and newline.
std::u32string prepare_input(std::string_view input) {
  const std::u32string decoded = detail::to_code_points(input);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && is_c0_control_or_space(decoded[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(decoded[end - 1])) --end;
  std::u32string out;
  out.reserve(end - begin);
  // Tabs and newlines go even from the middle of the text, so "ht<tab>tp:" is read as "http:",
  // while inner spaces stay for the states to encode or reject.
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_tab_or_newline(decoded[i])) out.push_back(decoded[i]);
  }
  return out;
}

bool is_windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && detail::is_ascii_alpha(text[0]) && (text[1] == U':' || text[1] == U'|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && detail::is_ascii_alpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// The letter pair must be the whole text or be followed by a delimiter: "C:" and "C|/x" match,
// "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char32_t c = text[2];
  return c == U'/' || c == U'\\' || c == U'?' || c == U'#';
}

// Only `text` is folded, so `lower` must already be in lower case.
bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (detail::ascii_lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  // Segments arrive percent-encoded, but '%' itself is left alone by the encoder, so a typed "%2E"
  // still has this spelling here.
  return segment == "." || equals_ascii_case_insensitive(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") || equals_ascii_case_insensitive(segment, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path_segments.size() == 1 &&
      is_normalized_windows_drive_letter(url.path_segments.front())) {
    return;
  }
  if (!url.path_segments.empty()) url.path_segments.pop_back();
}

class Parser {
 public:
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, ParseFailure> run() {
    // The pointer may step back before the start ("start over"), so it is signed.
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    // The end of input is a step of its own, and each state that steps back from it gets to see it
    // too. With empty input SchemeStart reads kEof at 0 and steps back to -1, then NoScheme reads
    // kEof at 0 again.
    for (pointer_ = 0;; ++pointer_) {
      const char32_t c = pointer_ < size ? input_[static_cast<std::size_t>(pointer_)] : kEof;
      if (!step(c)) return std::unexpected(ParseFailure{});
      // A state may have stepped back from the end, so the end is judged after the step.
      if (pointer_ >= size) break;
    }
    return std::move(url_);
  }

 private:
  [[nodiscard]] std::u32string_view remaining() const {
    // Call this before the handler moves the pointer, since the result is what follows the current
    // code point.
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  [[nodiscard]] std::u32string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
  }
  [[nodiscard]] bool special() const { return detail::is_special_scheme(url_.scheme); }
  // End of an authority or host: EOF, '/', '?', '#', or '\' in a special URL.
  [[nodiscard]] bool ends_authority(char32_t c) const {
    return c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\');
  }

  void copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  void begin_query() {
    // Present but empty, not absent: a bare "?" is thus kept by href(). query_state dereferences
    // this optional, so the state must be entered through here; begin_fragment does the same for
    // the fragment.
    url_.query = std::string();
    state_ = State::Query;
  }
  void begin_fragment() {
    url_.fragment = std::string();
    state_ = State::Fragment;
  }

  // One step of the state machine; false means failure.
  bool step(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (detail::is_ascii_alpha(c)) {
          buffer_.push_back(detail::ascii_lower(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        return true;

      case State::Scheme: return scheme_state(c);

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so a reference without a
        // scheme may only replace its fragment.
        if (base_ == nullptr || (base_->has_opaque_path && c != U'#')) return false;
        if (base_->has_opaque_path && c == U'#') {
          url_.scheme = base_->scheme;
          url_.has_opaque_path = true;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          begin_fragment();
        } else {
          state_ = base_->scheme != "file" ? State::Relative : State::File;
          --pointer_;
        }
        return true;

      case State::SpecialRelativeOrAuthority:
        if (c == U'/' && remaining().starts_with(U'/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        return true;

      case State::PathOrAuthority:
        // scheme_state has already consumed the first slash. A second one opens an authority;
        // otherwise this code point starts the first segment, so "a:/b" has the path "/b" and no
        // host.
        if (c == U'/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::Relative: relative_state(c); return true;

      case State::RelativeSlash:
        if (special() && (c == U'/' || c == U'\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == U'/') {
          state_ = State::Authority;
        } else {
          copy_base_authority();
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::SpecialAuthoritySlashes:
        // The slashes are optional in a special URL: with none, two or more of them, the next
        // state skips whatever is there and goes on to the authority.
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == U'/' && remaining().starts_with(U'/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != U'/' && c != U'\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return true;

      case State::Authority: return authority_state(c);
      case State::Host: return host_state(c);
      case State::Port: return port_state(c);
      case State::File: file_state(c); return true;
      case State::FileSlash: file_slash_state(c); return true;
      case State::FileHost: return file_host_state(c);
      case State::PathStart: path_start_state(c); return true;
      case State::Path: path_state(c); return true;
      case State::OpaquePath: opaque_path_state(c); return true;
      case State::Query: query_state(c); return true;
      case State::Fragment:
        // Nothing but the end of input closes a fragment, so a further '#' is appended as an
        // ordinary character.
        if (c != kEof) detail::append_percent_encoded(*url_.fragment, c, EncodeSet::Fragment);
        return true;
    }
    return false;
  }

  bool scheme_state(char32_t c) {
    if (detail::is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
      buffer_.push_back(detail::ascii_lower(c));
      return true;
    }
    if (c != U':') {
      // No scheme after all: start over from the first code point.
      buffer_.clear();
      state_ = State::NoScheme;
      // The increment in run() turns this into 0, so NoScheme reads the first code point.
      pointer_ = -1;
      return true;
    }
    url_.scheme = detail::to_utf8(buffer_);
    buffer_.clear();
    // Tested before the special schemes because file URLs have their own states for drive letters
    // and an empty host.
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with(U'/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.has_opaque_path = true;
      state_ = State::OpaquePath;
    }
    return true;
  }

  void relative_state(char32_t c) {
    // Must come before the test below, because special() reads url_.scheme.
    url_.scheme = base_->scheme;
    if (c == U'/' || (special() && c == U'\\')) {
      state_ = State::RelativeSlash;
      return;
    }
    copy_base_authority();
    url_.path_segments = base_->path_segments;
    url_.query = base_->query;
    if (c == U'?') {
      begin_query();
    } else if (c == U'#') {
      begin_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      shorten_path(url_);
      state_ = State::Path;
      --pointer_;
    }
  }

  bool authority_state(char32_t c) {
    if (c == U'@') {
      // An earlier '@' turned out to belong to the credentials, so it is put back in escaped form.
      // For "a@b@h" the second '@' finds "b" in the buffer, and the username grows from "a" to
      // "a%40b".
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t code_point : buffer_) {
        // Only the first ':' separates the username from the password. The flag outlives this
        // loop, so text after a later '@' still goes to the password, where further colons become
        // "%3A".
        if (code_point == U':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        detail::append_percent_encoded(password_token_seen_ ? url_.password : url_.username, code_point,
                                       EncodeSet::Userinfo);
      }
      buffer_.clear();
      return true;
    }
    if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return true;
    }
    buffer_.push_back(c);
    return true;
  }

  bool host_state(char32_t c) {
    // A colon within brackets is part of an IPv6 address: in "[::1]:80" only the last one starts
    // the port.
    if (c == U':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      auto host = detail::parse_host(buffer_, !special());
      if (!host) return false;
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::Port;
      return true;
    }
    if (ends_authority(c)) {
      // PathStart must see the delimiter itself, as it may be '?' or '#'.
      --pointer_;
      // A special URL must have a host; other schemes pass the empty buffer on to parse_host.
      if (special() && buffer_.empty()) return false;
      auto host = detail::parse_host(buffer_, !special());
      if (!host) return false;
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::PathStart;
      return true;
    }
    if (c == U'[') inside_brackets_ = true;
    if (c == U']') inside_brackets_ = false;
    buffer_.push_back(c);
    return true;
  }

  bool port_state(char32_t c) {
    if (detail::is_ascii_digit(c)) {
      buffer_.push_back(c);
      return true;
    }
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char32_t digit : buffer_) {
        port = port * 10 + (digit - U'0');
        // Checked after each digit, so port is at most 65535 before the next multiplication and
        // cannot overflow however many digits follow. Leading zeros do no harm: "00080" is 80.
        if (port > 65535) return false;
      }
      const auto value = static_cast<std::uint16_t>(port);
      // A scheme without a default port gives an empty optional, which equals no value, so the
      // port is then stored.
      if (detail::default_port(url_.scheme) == value) {
        url_.port.reset();
      } else {
        url_.port = value;
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }

  void file_state(char32_t c) {
    url_.scheme = "file";
    url_.host = std::string();
    if (c == U'/' || c == U'\\') {
      state_ = State::FileSlash;
    } else if (base_ != nullptr && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path_segments = base_->path_segments;
      url_.query = base_->query;
      if (c == U'?') {
        begin_query();
      } else if (c == U'#') {
        begin_fragment();
      } else if (c != kEof) {
        url_.query.reset();
        if (!starts_with_windows_drive_letter(from_pointer())) {
          shorten_path(url_);
        } else {
          url_.path_segments.clear();
        }
        state_ = State::Path;
        --pointer_;
      }
    } else {
      state_ = State::Path;
      --pointer_;
    }
  }

  void file_slash_state(char32_t c) {
    if (c == U'/' || c == U'\\') {
      state_ = State::FileHost;
      return;
    }
    if (base_ != nullptr && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_segments.empty() &&
          is_normalized_windows_drive_letter(base_->path_segments.front())) {
        url_.path_segments.push_back(base_->path_segments.front());
      }
    }
    state_ = State::Path;
    --pointer_;
  }

  bool file_host_state(char32_t c) {
    if (c != kEof && c != U'/' && c != U'\\' && c != U'?' && c != U'#') {
      buffer_.push_back(c);
      return true;
    }
    // Every way out leaves the delimiter, or the end of input, for the next state.
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // The drive letter is not a host: it becomes the path state's first segment.
      segment_ = detail::to_utf8(buffer_);
      buffer_.clear();
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host = std::string();
      state_ = State::PathStart;
    } else {
      auto host = detail::parse_host(buffer_, !special());
      if (!host) return false;
      // In a file URL "localhost" means the same as an empty host.
      if (*host == "localhost") host->clear();
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::PathStart;
    }
    return true;
  }

  void path_start_state(char32_t c) {
    if (special()) {
      state_ = State::Path;
      if (c != U'/' && c != U'\\') --pointer_;
    } else if (c == U'?') {
      begin_query();
    } else if (c == U'#') {
      begin_fragment();
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != U'/') --pointer_;
    }
  }

  void path_state(char32_t c) {
    const bool slash = c == U'/' || (special() && c == U'\\');
    if (!(c == kEof || slash || c == U'?' || c == U'#')) {
      detail::append_percent_encoded(segment_, c, EncodeSet::Path);
      return;
    }
    if (is_double_dot_segment(segment_)) {
      shorten_path(url_);
      // With no slash after it, a dot segment ends the path and the empty segment keeps the
      // trailing slash: "/a/b/.." gives "/a/". When a slash follows, the next segment takes that
      // place.
      if (!slash) url_.path_segments.emplace_back();
    } else if (is_single_dot_segment(segment_)) {
      if (!slash) url_.path_segments.emplace_back();
    } else {
      // Only the first segment can be a drive. The path set does not encode '|', so "C|" is still
      // two bytes here and is stored as "C:".
      if (url_.scheme == "file" && url_.path_segments.empty() && segment_.size() == 2 &&
          is_windows_drive_letter(detail::to_code_points(segment_))) {
        segment_[1] = ':';
      }
      url_.path_segments.push_back(segment_);
    }
    segment_.clear();
    if (c == U'?') begin_query();
    if (c == U'#') begin_fragment();
  }

  void opaque_path_state(char32_t c) {
    if (c == U'?') {
      begin_query();
    } else if (c == U'#') {
      begin_fragment();
    } else if (c == U' ') {
      // A space before the query or fragment is encoded so that it survives their removal.
      const std::u32string_view rest = remaining();
      url_.opaque_path += (rest.starts_with(U'?') || rest.starts_with(U'#')) ? "%20" : " ";
    } else if (c != kEof) {
      detail::append_percent_encoded(url_.opaque_path, c, EncodeSet::C0Control);
    }
  }

  void query_state(char32_t c) {
    if (c == U'#' || c == kEof) {
      // The query is encoded in one go when it ends. By then the scheme is settled, and it decides
      // whether an apostrophe becomes "%27".
      detail::append_percent_encoded(*url_.query, buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      buffer_.clear();
      if (c == U'#') begin_fragment();
    } else {
      buffer_.push_back(c);
    }
  }

  std::u32string input_;
  // Not owned, and may be null. The relative states use it unchecked, as they are reached only
  // after NoScheme or scheme_state has found a base.
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t pointer_ = 0;
  // Shared by the scheme, authority, host, port, file host and query states. Each empties it
  // before handing over, and a new state must do so too, or its text would run into the next
  // component.
  std::u32string buffer_;
  // The path state's buffer, kept percent-encoded as the standard's buffer is.
  std::string segment_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

std::expected<Url, ParseFailure> parse(std::string_view input, const Url* base) {
  return Parser(prepare_input(input), base).run();
}

}  // namespace url
