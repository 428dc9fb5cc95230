// The desktop's proxy settings (GNOME, KDE, a PAC script or WPAD), as libproxy reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::winhttp::posix {

// libproxy's answer for a URL: proxies such as "http://host:port", "socks://host:port" or
// "direct://", to be tried in order. Each call reads the settings afresh. Empty when libproxy
// is not installed or gives no answer; the library is loaded on the first call, so a helper
// that never connects never loads it.
[[nodiscard]] std::vector<std::string> desktop_proxy_answers(std::string_view url);

}  // namespace platform::winhttp::posix
