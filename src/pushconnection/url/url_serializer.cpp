// Serialization of a parsed URL: href, origin and each component as the URL API shows them.
#include "pushconnection/url/url.h"

#include "pushconnection/url/scheme.h"

namespace url {

bool Url::is_special() const { return detail::is_special_scheme(scheme); }

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::host_and_port() const {
  if (!host) return std::string();
  return port ? *host + ":" + port_text() : *host;
}

std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const std::string& segment : path_segments) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::path_and_after() const {
  std::string out = pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::href() const {
  std::string out = protocol();
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += host_and_port();
  } else if (!has_opaque_path && path_segments.size() > 1 && path_segments.front().empty()) {
    // Without "/." the empty first segment would read back as an authority.
    out += "/.";
  }
  return out + path_and_after();
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL's origin is that of the http(s) URL in its path.
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    return scheme + "://" + host_and_port();
  }
  return "null";
}

}  // namespace url
