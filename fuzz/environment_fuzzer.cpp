// The values taken from the environment: the check interval and, on Linux, the proxy variables.
//
// The input is a variable's value, then (after a NUL) a host name. Properties:
// - the interval is the value's number (an optional "+", then ASCII digits, not zero, within 64
//   bits) and 60 for anything else, and its milliseconds are 1000 times that unless that
//   overflows; and every such number written in decimal reads back as itself;
// - a proxy value gives either no usable proxy or a host that is not empty and a port that is
//   not 0, and that host and port written as a proxy value again give the same proxy;
// - a password of any bytes, typed into a proxy value as it is, with a user name before it and a
//   host, port and path after it, never becomes part of the proxy: the proxy is that host and
//   port, with the "http://" or (unless the password starts with "//") without it;
// - of a desktop's list of answers (the value split at blanks) the first usable one counts: the
//   choice is no proxy or an "http://" answer's proxy; a SOCKS answer put first changes nothing,
//   "direct://" put first gives no proxy, an HTTP proxy put first gives that proxy, and answers
//   put after a proxy change nothing;
// - a no_proxy list exempts a host exactly when one of its comma-separated entries does, an
//   entry that exempts a host exempts every name below it, and host names compare without case.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "main/check_interval.h"
#include "platform/posix/winhttp_proxy.h"

namespace {

namespace proxy = platform::winhttp::posix;

std::optional<std::uint64_t> decimal_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

void check_interval(std::string_view value, std::string_view input) {
  const std::uint64_t seconds = wendrel::parse_check_interval_seconds(value);
  const std::uint64_t expected = decimal_number(value).value_or(wendrel::kDefaultCheckIntervalSeconds);
  fuzz::check(seconds == expected, "the interval is not the value's number", input);
  const unsigned __int128 milliseconds = static_cast<unsigned __int128>(seconds) * 1000;
  const std::uint64_t expected_ms = milliseconds > std::numeric_limits<std::uint64_t>::max()
                                        ? wendrel::kDefaultCheckIntervalSeconds * 1000
                                        : static_cast<std::uint64_t>(milliseconds);
  fuzz::check(wendrel::check_interval_milliseconds(value) == expected_ms, "the interval's milliseconds are wrong",
              input);
  fuzz::check(wendrel::parse_check_interval_seconds(std::nullopt) == wendrel::kDefaultCheckIntervalSeconds,
              "an unset variable does not give the default");

  std::uint64_t number = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(input.size(), 8); ++i) {
    number = (number << 8) | static_cast<unsigned char>(input[i]);
  }
  if (number != 0) {
    fuzz::check(wendrel::parse_check_interval_seconds(std::to_string(number)) == number,
                "a number written in decimal does not read back", std::to_string(number));
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void check_proxy_value(std::string_view value) {
  const proxy::ProxyChoice choice = proxy::parse_proxy_value(value);
  fuzz::check(!std::holds_alternative<std::monostate>(choice), "a proxy value gives no proxy at all", value);
  const auto* server = std::get_if<proxy::ProxyServer>(&choice);
  if (server == nullptr) return;
  fuzz::check(!server->host.empty() && server->port != 0, "a usable proxy without host or port", value);
  // A host that starts with "[" came from brackets and holds no "]"; any other reads back bare.
  const std::string host = server->host.starts_with('[') ? "[" + server->host + "]" : server->host;
  const std::string again = "http://" + host + ":" + std::to_string(server->port);
  fuzz::check(proxy::parse_proxy_value(again) == choice, "a proxy written again is another proxy", value, again);
}

// The host of the second part made into a name (letters, digits, dots and dashes), the rest of it
// a path without "@", which would end a password.
std::string host_name(std::string_view text) {
  std::string name;
  for (const char c : lower(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') name += c;
  }
  return name.empty() ? "proxy.example" : name;
}

void check_password(std::string_view password, std::string_view second) {
  const std::string host = host_name(second);
  std::string path(second);
  std::erase(path, '@');
  const auto port = static_cast<std::uint16_t>(1 + (password.size() + second.size()) % 65535);
  const proxy::ProxyChoice expected = proxy::ProxyServer{host, port};
  const std::string tail = "@" + host + ":" + std::to_string(port);
  std::vector<std::string> values{"http://pxuser:" + std::string(password) + tail + "/" + path};
  // Without a scheme, a password that starts with "//" makes the user name a scheme.
  if (!password.starts_with("//")) {
    values.push_back("pxuser:" + std::string(password) + tail);
    values.push_back("pxuser:" + std::string(password) + tail + "#" + path);
  }
  for (const std::string& value : values) {
    fuzz::check(proxy::parse_proxy_value(value) == expected, "a password changes the proxy", value, host);
  }
}

void check_desktop_answers(std::string_view value, std::string_view second) {
  std::vector<std::string> answers;
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t blank = std::min(value.find(' ', start), value.size());
    answers.emplace_back(value.substr(start, blank - start));
    start = blank + 1;
  }
  const proxy::ProxyChoice choice = proxy::first_usable_proxy(answers);
  if (const auto* server = std::get_if<proxy::ProxyServer>(&choice)) {
    const bool from_an_answer = std::ranges::any_of(answers, [&](const std::string& answer) {
      return lower(answer).starts_with("http://") && proxy::parse_proxy_value(answer) == choice;
    });
    fuzz::check(from_an_answer, "a desktop proxy that no HTTP answer named", value, server->host);
    auto longer = answers;
    longer.emplace_back(second);
    fuzz::check(proxy::first_usable_proxy(longer) == choice, "an answer after the proxy changed it", value, second);
  } else {
    fuzz::check(std::holds_alternative<std::monostate>(choice), "a desktop list gives an unusable proxy", value);
  }
  const auto put_first = [&](std::string answer) {
    auto list = answers;
    list.insert(list.begin(), std::move(answer));
    return proxy::first_usable_proxy(list);
  };
  fuzz::check(put_first("socks://socks.example:1080") == choice, "a SOCKS answer was not passed over", value);
  fuzz::check(put_first("direct://") == proxy::ProxyChoice{}, "direct:// first is not no proxy", value);
  fuzz::check(put_first("http://first.example:3128") == proxy::ProxyChoice{proxy::ProxyServer{"first.example", 3128}},
              "an HTTP proxy first is not taken", value);
}

void check_bypass(std::string_view list, std::string_view host) {
  const bool exempt = proxy::bypasses_proxy(list, host);
  bool any_entry = false;
  std::string_view rest = list;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    if (proxy::bypasses_proxy(entry, host)) {
      any_entry = true;
      if (!host.starts_with('[')) {
        const std::string below = "sub." + std::string(host);
        fuzz::check(proxy::bypasses_proxy(entry, below), "an entry does not exempt a name below its host", entry, host);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  fuzz::check(exempt == any_entry, "a no_proxy list is not the sum of its entries", list, host);
  fuzz::check(proxy::bypasses_proxy(list, lower(host)) == exempt, "host names compare with case", list, host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto [value, host] = fuzz::split_input(input, '\0');
  check_interval(value, input);
  check_proxy_value(value);
  check_password(value, host);
  check_desktop_answers(value, host);
  check_bypass(value, host);
  return 0;
}
