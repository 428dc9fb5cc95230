// A URL parser that parses as the WHATWG URL Standard's basic URL parser does.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  // Serialized host: ASCII domain, dotted IPv4, bracketed IPv6 or opaque host; may be empty.
  std::optional<std::string> host;
  // Absent when the URL names no port or the scheme's default port.
  std::optional<std::uint16_t> port;
  // An opaque path when has_opaque_path, else the segments of a list path.
  std::string opaque_path;
  std::vector<std::string> path_segments;
  bool has_opaque_path = false;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  [[nodiscard]] bool is_special() const;
  [[nodiscard]] std::string href() const;
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] std::string protocol() const;  // scheme and ':'
  [[nodiscard]] std::string host_and_port() const;
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port_text() const;
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;  // "" or "?" and the query
  [[nodiscard]] std::string hash() const;    // "" or "#" and the fragment
  // The text from the start of the path to the end: path, then "?" query, then "#" fragment.
  [[nodiscard]] std::string path_and_after() const;
};

struct ParseFailure {};

// Parses `input` against an optional base URL. Input is UTF-8.
[[nodiscard]] std::expected<Url, ParseFailure> parse(std::string_view input, const Url* base = nullptr);

}  // namespace url
