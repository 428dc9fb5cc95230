// The automatic proxy of the POSIX WinHTTP: the usual proxy environment variables, then the
// desktop's settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::winhttp::posix {

struct ProxyServer {
  std::string host;  // without IPv6 brackets
  std::uint16_t port = 0;
  friend bool operator==(const ProxyServer&, const ProxyServer&) = default;
};

// The variable holds something that names no usable HTTP proxy. The connection fails rather than
// going direct, since the user meant traffic to pass a proxy.
struct UnusableProxy {
  friend bool operator==(const UnusableProxy&, const UnusableProxy&) = default;
};

// No proxy, a proxy, or a configured proxy that cannot be used.
using ProxyChoice = std::variant<std::monostate, ProxyServer, UnusableProxy>;

// Reads one environment variable; nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// True when a no_proxy list (comma separated; "*" for every host; an entry matches the host
// itself and every name below it, a leading dot is ignored) exempts the host.
[[nodiscard]] bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

// A proxy variable's value: [http://][user[:password]@]host[:port][/...]. The user information
// ends at the last "@", so a password may hold any character as typed. The port defaults to 80.
// Other schemes are unusable: this layer speaks HTTP CONNECT only.
[[nodiscard]] ProxyChoice parse_proxy_value(std::string_view value);

// What the environment says: for a secure WebSocket wss_proxy, https_proxy, for a plain one
// ws_proxy, http_proxy, each lower case first, then upper case, and no_proxy (then NO_PROXY);
// empty values count as unset. No proxy when no_proxy exempts the host; nullopt when no proxy
// variable is set, which leaves the choice to the desktop.
[[nodiscard]] std::optional<ProxyChoice> environment_proxy(bool secure, std::string_view host,
                                                           const EnvironmentLookup& lookup);

// The first answer of the desktop's list that this layer can use, as WinHTTP takes a proxy
// list: "direct://" means no proxy, an "http://" proxy is used, and every other kind (SOCKS,
// an HTTPS proxy, what cannot be read) is passed over. No proxy when nothing is left.
[[nodiscard]] ProxyChoice first_usable_proxy(const std::vector<std::string>& answers);

// The proxy for one connection to host:port: the environment's when it names one, else the
// desktop's for the server's URL.
[[nodiscard]] ProxyChoice automatic_proxy(bool secure, std::string_view host, std::uint16_t port);

}  // namespace platform::winhttp::posix
