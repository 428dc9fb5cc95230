// Proxy selection for the POSIX WinHTTP: the environment, then the desktop.
#include "platform/posix/winhttp_proxy.h"

#include "platform/posix/desktop_proxy.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

namespace platform::winhttp::posix {
namespace {

// Folds A to Z by hand, so the result does not depend on the process locale and bytes outside
// ASCII pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Removes the brackets only as a pair: "[::1]" gives "::1", while "[::1" stays as it is and "[]"
// gives an empty host.
std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// A URL scheme: a letter, then letters, digits, "+", "-" or ".". Anything else before "://" is
// a user name and password without a scheme.
bool is_scheme(std::string_view text) {
  const auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(static_cast<unsigned char>(text.front()))) return false;
  return std::ranges::all_of(
      text, [&](unsigned char c) { return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

// The order of the names is their priority. An empty value is passed over, so an empty lower-case
// variable does not hide a filled upper-case one.
std::optional<std::string> first_set(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = lookup(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  const std::string name = lower(without_brackets(host));
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    std::string_view entry = trim(no_proxy.substr(0, comma));
    // Without a further comma the list becomes empty, which ends the loop after this entry.
    no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    entry = without_brackets(entry);
    // An empty pattern, as from "a.com,,b.com", must not reach the tests below: every name ends
    // with it, so a host written with a final dot would match.
    if (entry.empty()) continue;
    const std::string pattern = lower(entry);
    if (name == pattern) return true;
    // The character before the suffix must be a dot. For "example.com" (11 characters),
    // "api.example.com" (15) has a dot at index 3 and matches; "badexample.com" (14) has "d" at
    // index 2 and does not. The size test comes first because it keeps the index from wrapping
    // below zero.
    if (name.size() > pattern.size() && name.ends_with(pattern) && name[name.size() - pattern.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

ProxyChoice parse_proxy_value(std::string_view value) {
  value = trim(value);
  if (const std::size_t scheme_end = value.find("://");
      scheme_end != std::string_view::npos && is_scheme(value.substr(0, scheme_end))) {
    if (lower(value.substr(0, scheme_end)) != "http") return UnusableProxy{};
    value.remove_prefix(scheme_end + 3);
  }
  // Passwords are typed as they are, "/", "?", "#" and "@" included, so the user information is
  // taken off first, up to the last "@"; only then does the path end the host.
  if (const std::size_t at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
  value = value.substr(0, value.find_first_of("/?#"));

  std::string_view host = value;
  std::string_view port_text;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return UnusableProxy{};
    // In "[::1]:8080" the closing bracket is at 4, so the host is the 3 characters from index 1
    // and the rest is ":8080".
    host = value.substr(1, close - 1);
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return UnusableProxy{};
      port_text = rest.substr(1);
    }
  } else if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port_text = value.substr(colon + 1);
  }
  // Catches an empty value as well as ":8080" and "[]".
  if (host.empty()) return UnusableProxy{};

  std::uint16_t port = 80;
  if (!port_text.empty()) {
    // The whole text must be a number that fits 16 bits: "80x" stops early, "70000" is out of
    // range, and a sign is not accepted. A bare "proxy:" never gets here and keeps port 80.
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port == 0) return UnusableProxy{};
  }
  return ProxyServer{std::string(host), port};
}

std::optional<ProxyChoice> environment_proxy(bool secure, std::string_view host, const EnvironmentLookup& lookup) {
  // The exemption is tested before the proxy variables are read, so an exempt host goes direct
  // even when their value is unusable.
  if (auto no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"}); no_proxy && bypasses_proxy(*no_proxy, host)) {
    return std::monostate{};
  }
  // The first filled variable decides alone; if its value is unusable, the later names are not
  // tried.
  const auto value = secure ? first_set(lookup, {"wss_proxy", "WSS_PROXY", "https_proxy", "HTTPS_PROXY"})
                            : first_set(lookup, {"ws_proxy", "WS_PROXY", "http_proxy", "HTTP_PROXY"});
  if (!value) return std::nullopt;
  return parse_proxy_value(*value);
}

ProxyChoice first_usable_proxy(const std::vector<std::string>& answers) {
  for (const std::string& answer : answers) {
    // Without "://" the whole answer is taken as the kind, so a bare "direct" also means no proxy,
    // while a bare "http" is passed over below.
    const std::string kind = lower(answer.substr(0, answer.find("://")));
    if (kind == "direct") return std::monostate{};
    if (kind != "http" || answer.find("://") == std::string::npos) continue;
    if (ProxyChoice choice = parse_proxy_value(answer); std::holds_alternative<ProxyServer>(choice)) return choice;
  }
  return std::monostate{};
}

ProxyChoice automatic_proxy(bool secure, std::string_view host, std::uint16_t port) {
  auto from_environment = environment_proxy(secure, host, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
  // Any filled result ends the search, including "no proxy" and "unusable"; only nullopt goes on
  // to the desktop.
  if (from_environment) return *std::move(from_environment);
  // The URL of the server alone, without the path, as browsers hand an https URL to a PAC
  // script: the path is the server's business, not the proxy script's.
  const std::string bracketed =
      host.find(':') == std::string_view::npos ? std::string(host) : "[" + std::string(host) + "]";
  const std::string url = (secure ? "https://" : "http://") + bracketed + ":" + std::to_string(port) + "/";
  return first_usable_proxy(desktop_proxy_answers(url));
}

}  // namespace platform::winhttp::posix
