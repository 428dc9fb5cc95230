// What only our own WinHTTP on Linux does: the proxy environment, CONNECT tunnels and
// close-on-exec sockets.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <functional>

#include "platform/posix/winhttp_proxy.h"
#include "platform/win_error.h"
#include "platform/winhttp.h"
#include "test_peer.h"
#include "winhttp_steps.h"

namespace winhttp_test {
namespace {
namespace pw = platform::winhttp;
using pw::posix::ProxyChoice;
using pw::posix::ProxyServer;
using pw::posix::UnusableProxy;

std::optional<ProxyChoice> choose(bool secure, const char* host,
                                  const std::map<std::string, std::string>& environment) {
  return pw::posix::environment_proxy(secure, host, [&](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

TEST(WinHttpProxyChoice, FollowsTheProxyVariables) {
  struct Case {
    const char* what;
    bool secure;
    const char* host;
    std::map<std::string, std::string> environment;
    std::optional<ProxyChoice> expected;  // nullopt: the environment leaves it to the desktop
  };
  const ProxyServer p1{"p1", 3128};
  const ProxyServer p2{"p2", 8080};
  const Case cases[] = {
      {"nothing set", true, "push.example", {}, std::nullopt},
      {"only the other scheme's variable", true, "push.example", {{"http_proxy", "p1:3128"}}, std::nullopt},
      {"no_proxy alone exempts", true, "push.example", {{"no_proxy", "push.example"}}, std::monostate{}},
      {"no_proxy alone, another host", true, "push.example", {{"no_proxy", "other.example"}}, std::nullopt},
      {"wss_proxy for wss", true, "push.example", {{"wss_proxy", "http://p1:3128"}, {"https_proxy", "p2:8080"}}, p1},
      {"https_proxy for wss", true, "push.example", {{"https_proxy", "p2:8080"}, {"http_proxy", "p1:3128"}}, p2},
      {"ws_proxy for ws", false, "push.example", {{"ws_proxy", "p1:3128"}, {"http_proxy", "p2:8080"}}, p1},
      {"http_proxy for ws", false, "push.example", {{"http_proxy", "p2:8080"}, {"https_proxy", "p1:3128"}}, p2},
      {"lower case first", true, "push.example", {{"HTTPS_PROXY", "p1:3128"}, {"https_proxy", "p2:8080"}}, p2},
      {"upper case too", false, "push.example", {{"HTTP_PROXY", "p1:3128"}}, p1},
      {"empty is unset", true, "push.example", {{"wss_proxy", ""}, {"https_proxy", "p2:8080"}}, p2},
      {"port defaults to 80", true, "x", {{"https_proxy", "http://user:pw@p1/"}}, ProxyServer{"p1", 80}},
      {"IPv6 proxy", true, "x", {{"https_proxy", "[::1]:3128"}}, ProxyServer{"::1", 3128}},
      {"no_proxy names the host",
       true,
       "push.example",
       {{"no_proxy", "other, push.example"}, {"https_proxy", "p1:3128"}},
       std::monostate{}},
      {"no_proxy suffix",
       true,
       "a.push.example",
       {{"no_proxy", ".push.example"}, {"https_proxy", "p1:3128"}},
       std::monostate{}},
      {"no_proxy domain covers names below",
       true,
       "a.push.example",
       {{"no_proxy", "push.example"}, {"https_proxy", "p1:3128"}},
       std::monostate{}},
      {"no_proxy suffix only at a dot",
       true,
       "badpush.example",
       {{"no_proxy", "push.example"}, {"https_proxy", "p1:3128"}},
       p1},
      {"no_proxy star", false, "anything", {{"NO_PROXY", "*"}, {"http_proxy", "p1:3128"}}, std::monostate{}},
      {"no_proxy case",
       true,
       "Push.Example",
       {{"no_proxy", "PUSH.example"}, {"https_proxy", "p1:3128"}},
       std::monostate{}},
      {"no_proxy IPv6", true, "[::1]", {{"no_proxy", "::1"}, {"https_proxy", "p1:3128"}}, std::monostate{}},
      {"other scheme is unusable", true, "x", {{"https_proxy", "socks5://p1:1080"}}, UnusableProxy{}},
      {"bad port is unusable", true, "x", {{"https_proxy", "p1:99999"}}, UnusableProxy{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose(c.secure, c.host, c.environment), c.expected) << c.what;
  }
}

// Passwords are typed into the variable as they are; whatever they hold, the proxy is the host
// after them and no part of them becomes the host.
TEST(WinHttpProxyChoice, TakesTheUserInformationOffBeforeThePath) {
  struct Case {
    const char* value;
    ProxyChoice expected;
  };
  const ProxyServer local{"127.0.0.1", 3128};
  const Case cases[] = {
      {"http://pxuser:Zq9:2024#Wk@127.0.0.1:3128", local},
      {"http://pxuser:a@b@127.0.0.1:3128/", local},
      {"http://pxuser:p/a/th@127.0.0.1:3128", local},
      {"http://pxuser:what?x=1@127.0.0.1:3128/?q#f", local},
      {"http://pxuser:100%25%40%2F@127.0.0.1:3128", local},
      {"http://pxuser:%zz%@127.0.0.1:3128", local},
      {"pxuser:Zq9:2024#Wk@127.0.0.1:3128", local},
      {"pxuser:x://y@127.0.0.1:3128", local},
      {"http://px%40user:@127.0.0.1:3128", local},
      {"http://:#/?@127.0.0.1", ProxyServer{"127.0.0.1", 80}},
      {"http://user:pw@[::1]:3128/#x", ProxyServer{"::1", 3128}},
      {"http://user:pw#@", UnusableProxy{}},
      {"socks5://user:p:w@127.0.0.1:1080", UnusableProxy{}},
  };
  for (const Case& c : cases) {
    const ProxyChoice choice = pw::posix::parse_proxy_value(c.value);
    EXPECT_EQ(choice, c.expected) << c.value;
    if (const auto* server = std::get_if<ProxyServer>(&choice)) {
      EXPECT_EQ(server->host.find_first_of("@%#/?"), std::string::npos) << c.value << " gives " << server->host;
    }
  }
}

// The desktop's list is tried in order; only an HTTP proxy or "direct://" ends the search.
TEST(WinHttpProxyChoice, TakesTheFirstUsableDesktopAnswer) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    ProxyChoice expected;
  };
  const ProxyServer p1{"p1", 3128};
  const Case cases[] = {
      {"no answer", {}, std::monostate{}},
      {"direct", {"direct://"}, std::monostate{}},
      {"an HTTP proxy", {"http://p1:3128"}, p1},
      {"SOCKS passed over", {"socks://s:1080", "socks5://s:1080", "http://p1:3128"}, p1},
      {"only SOCKS", {"socks://s:1080"}, std::monostate{}},
      {"direct before a proxy", {"direct://", "http://p1:3128"}, std::monostate{}},
      {"a proxy before direct", {"http://p1:3128", "direct://"}, p1},
      {"an HTTPS proxy passed over", {"https://h:443", "http://p1:3128"}, p1},
      {"an unreadable proxy passed over", {"http://p0:99999", "http://", "http://p1:3128"}, p1},
      {"no scheme is no answer", {"p0:8080", "http://p1:3128"}, p1},
      {"credentials are not the host", {"http://user:pa:ss@word@p1:3128"}, p1},
      {"scheme in capitals", {"HTTP://p1:3128"}, p1},
      {"default port", {"http://p1"}, ProxyServer{"p1", 80}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pw::posix::first_usable_proxy(c.answers), c.expected) << c.what;
  }
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name);
      saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class WinHttpPosix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clear_proxy_environment();
    authority_ = new TestAuthority;
    ca_dir_ = new std::string(authority_->folder());
    ws_ = new TestPeer("ws_server", "ws_server.py");
    tls_ = new TestPeer("tls_localhost", "ws_server.py",
                        {"--cert", *ca_dir_ + "/localhost.pem", "--key", *ca_dir_ + "/localhost.key"});
    proxy_ = new TestPeer("connect_proxy", "connect_proxy.py");
    denying_proxy_ = new TestPeer("denying_proxy", "connect_proxy.py", {"--reply-status", "403"});
    self_signed_ = new TestPeer("tls_selfsigned", "ws_server.py",
                                {"--cert", *ca_dir_ + "/selfsigned.pem", "--key", *ca_dir_ + "/selfsigned.key"});
    old_tls_ =
        new TestPeer("tls_old", "tls_peer.py",
                     {"--cert", *ca_dir_ + "/localhost.pem", "--key", *ca_dir_ + "/localhost.key", "--tls-max", "1.1"});
    raw_ = new TestPeer("raw_server", "raw_server.py");
    corrupting_tls_ =
        new TestPeer("tls_corrupt", "tls_peer.py",
                     {"--cert", *ca_dir_ + "/localhost.pem", "--key", *ca_dir_ + "/localhost.key", "--corrupt"});
  }
  static void TearDownTestSuite() {
    delete ws_;
    delete tls_;
    delete proxy_;
    delete denying_proxy_;
    delete self_signed_;
    delete old_tls_;
    delete raw_;
    delete corrupting_tls_;
    delete ca_dir_;
    delete authority_;
  }
  void SetUp() override {
    for (const TestPeer* peer : {ws_, tls_, proxy_, denying_proxy_, self_signed_, old_tls_, raw_, corrupting_tls_}) {
      ASSERT_TRUE(peer->available()) << peer->why_unavailable();
    }
    use_trust_bundle(*ca_dir_ + "/ca.pem");
  }

  static std::string proxy_url(const TestPeer* peer) { return "http://127.0.0.1:" + std::to_string(peer->port()); }

  void expect_echo(const Target& target) {
    const auto attempt = upgrade(api_, target);
    ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
    ASSERT_EQ(send_text(api_, attempt->websocket, "through"), 0u);
    const Received received = receive(api_, attempt->websocket);
    EXPECT_EQ(received.code, 0u);
    EXPECT_EQ(received.piece.bytes, "through");
    api_.WinHttpWebSocketClose(attempt->websocket, pw::WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
  }

  Watchdog watchdog_{std::chrono::seconds(60)};
  Api& api_ = pw::system_api();
  static inline TestAuthority* authority_ = nullptr;
  static inline std::string* ca_dir_ = nullptr;
  static inline TestPeer* ws_ = nullptr;
  static inline TestPeer* tls_ = nullptr;
  static inline TestPeer* proxy_ = nullptr;
  static inline TestPeer* denying_proxy_ = nullptr;
  static inline TestPeer* self_signed_ = nullptr;
  static inline TestPeer* old_tls_ = nullptr;
  static inline TestPeer* raw_ = nullptr;
  static inline TestPeer* corrupting_tls_ = nullptr;
};

TEST_F(WinHttpPosix, PlainWebSocketGoesThroughTheWsProxyTunnel) {
  const ScopedEnvironment environment{{"ws_proxy", proxy_url(proxy_)}};
  expect_echo({"127.0.0.1", ws_->port(), "/echo", false});
  EXPECT_TRUE(proxy_->saw_line("TUNNEL 127.0.0.1:" + std::to_string(ws_->port()), std::chrono::seconds(5)));
}

TEST_F(WinHttpPosix, SecureWebSocketGoesThroughTheHttpsProxyTunnel) {
  const ScopedEnvironment environment{{"https_proxy", proxy_url(proxy_)}};
  expect_echo({"localhost", tls_->port(), "/echo", true});
  EXPECT_TRUE(proxy_->saw_line("TUNNEL localhost:" + std::to_string(tls_->port()), std::chrono::seconds(5)));
}

TEST_F(WinHttpPosix, NoProxyGoesDirect) {
  // The proxy named here does not exist: only a direct connection can succeed.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port());
  {
    const ScopedEnvironment environment{{"http_proxy", nowhere}};
    const auto attempt = upgrade(api_, {"127.0.0.1", ws_->port(), "/echo", false});
    EXPECT_EQ(attempt->failed_step, Step::SendRequest);
    EXPECT_EQ(attempt->code, pw::ERROR_WINHTTP_CANNOT_CONNECT);
  }
  const ScopedEnvironment environment{{"http_proxy", nowhere}, {"no_proxy", "example.org,127.0.0.1"}};
  expect_echo({"127.0.0.1", ws_->port(), "/echo", false});
}

TEST_F(WinHttpPosix, ProxyThatRefusesTheTunnelFailsTheSend) {
  const ScopedEnvironment environment{{"ws_proxy", proxy_url(denying_proxy_)}};
  const auto attempt = upgrade(api_, {"127.0.0.1", ws_->port(), "/echo", false});
  EXPECT_EQ(attempt->failed_step, Step::SendRequest);
  EXPECT_EQ(attempt->code, pw::ERROR_WINHTTP_CANNOT_CONNECT);
  EXPECT_TRUE(denying_proxy_->saw_line("DENIED 127.0.0.1:" + std::to_string(ws_->port()), std::chrono::seconds(5)));
}

// Beside the code that a failed call shows, the layer keeps what the kernel, Asio or OpenSSL
// reported: the refused connection's errno, the certificate check, the TLS alert, the reset. The
// request or WebSocket handle tells it until the next call on it.
TEST_F(WinHttpPosix, AFailureKeepsItsCauseBesideItsCode) {
  using Cause = pw::FailureCause;
  const auto tls_reason = [](const Cause& cause) {
    return cause.error && cause.error->source == "OpenSSL"
               ? ERR_GET_REASON(static_cast<unsigned long>(cause.error->value))
               : -1;
  };
  const auto errno_is = [](const Cause& cause, int value) {
    return cause.error && cause.error->source == "errno" && cause.error->value == value;
  };
  const std::uint16_t closed = closed_port();
  struct Case {
    const char* what;
    Target target;
    std::uint32_t code;
    Cause::Step step;
    std::function<bool(const Cause&)> cause;
  };
  const Case cases[] = {
      {"refused",
       {"127.0.0.1", closed, "/", false},
       pw::ERROR_WINHTTP_CANNOT_CONNECT,
       Cause::Step::Connect,
       [&](const Cause& c) {
         return errno_is(c, ECONNREFUSED) && c.peer && c.peer->host == "127.0.0.1" && c.peer->port == closed;
       }},
      {"untrusted",
       {"localhost", self_signed_->port(), "/echo", true},
       pw::ERROR_WINHTTP_SECURE_FAILURE,
       Cause::Step::TlsHandshake,
       [&](const Cause& c) {
         return c.verify_result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT && !c.verify_words.empty() &&
                c.certificate_subject == "CN=localhost" && c.peer && c.peer->host == "localhost" &&
                c.peer->port == self_signed_->port();
       }},
      {"no common version",
       {"localhost", old_tls_->port(), "/echo", true},
       pw::ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
       Cause::Step::TlsHandshake,
       [&](const Cause& c) {
         return c.verify_result == X509_V_OK && c.certificate_subject.empty() &&
                tls_reason(c) == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto attempt = upgrade(api_, c.target);
    EXPECT_EQ(attempt->failed_step, Step::SendRequest);
    EXPECT_EQ(attempt->code, c.code);
    const std::optional<Cause> cause = api_.failure_cause(attempt->request);
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->step, c.step);
    EXPECT_EQ(cause->reason, Cause::Reason::Error);
    EXPECT_TRUE(c.cause(*cause)) << (cause->error ? cause->error->words : "no error") << ", verify result "
                                 << cause->verify_result << ", subject " << cause->certificate_subject;
    // Another handle knows nothing of it.
    EXPECT_FALSE(api_.failure_cause(attempt->connection).has_value());
  }

  {
    SCOPED_TRACE("proxy refuses the tunnel");
    const ScopedEnvironment environment{{"ws_proxy", proxy_url(denying_proxy_)}};
    const auto attempt = upgrade(api_, {"127.0.0.1", ws_->port(), "/echo", false});
    EXPECT_EQ(attempt->code, pw::ERROR_WINHTTP_CANNOT_CONNECT);
    const std::optional<Cause> cause = api_.failure_cause(attempt->request);
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->step, Cause::Step::ProxyTunnel);
    EXPECT_EQ(cause->reason, Cause::Reason::Refused);
    EXPECT_EQ(cause->status_line, "HTTP/1.1 403 Denied");
    ASSERT_TRUE(cause->peer && cause->target);
    EXPECT_EQ(cause->peer->port, denying_proxy_->port());
    EXPECT_EQ(cause->target->port, ws_->port());
  }

  // A receive on a connection that the peer resets, and again on the dead connection.
  const auto attempt = upgrade(api_, {"127.0.0.1", raw_->port(), "/reset", false});
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  EXPECT_FALSE(api_.failure_cause(attempt->request).has_value()) << "the request succeeded";
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(receive(api_, attempt->websocket).code, pw::ERROR_WINHTTP_CONNECTION_ERROR);
    const std::optional<Cause> cause = api_.failure_cause(attempt->websocket);
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->step, Cause::Step::Read);
    EXPECT_TRUE(errno_is(*cause, ECONNRESET)) << (cause->error ? cause->error->words : "no error");
  }
  // A call that fails without a cause of its own does not show the earlier one.
  std::uint32_t bytes = 0;
  std::uint32_t type = 0;
  EXPECT_EQ(api_.WinHttpWebSocketReceive(attempt->websocket, nullptr, 0, &bytes, &type),
            platform::kErrorInvalidParameter);
  EXPECT_FALSE(api_.failure_cause(attempt->websocket).has_value());
  // A closed handle has none.
  const HINTERNET closed_websocket = attempt->websocket;
  EXPECT_TRUE(attempt->websocket.close());
  EXPECT_FALSE(api_.failure_cause(closed_websocket).has_value());
}

// A reply that does not agree to the upgrade keeps its status line; one that is no HTTP reply says so.
TEST_F(WinHttpPosix, ARefusedUpgradeKeepsTheStatusLine) {
  using Cause = pw::FailureCause;
  const auto attempt = upgrade(api_, {"127.0.0.1", raw_->port(), "/http200", false});
  EXPECT_EQ(attempt->failed_step, Step::CompleteUpgrade);
  EXPECT_EQ(attempt->code, pw::ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  const std::optional<Cause> cause = api_.failure_cause(attempt->request);
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(cause->step, Cause::Step::Upgrade);
  EXPECT_EQ(cause->reason, Cause::Reason::Refused);
  EXPECT_EQ(cause->status_line.substr(0, 12), "HTTP/1.1 200");
  ASSERT_TRUE(cause->peer.has_value());
  EXPECT_EQ(cause->peer->port, raw_->port());
}

// Inside an established stream, what OpenSSL refuses (here a record that does not decrypt) is an
// error of the secure channel; a stream that merely ends, as the reset above, is a connection error.
TEST_F(WinHttpPosix, ARecordThatDoesNotDecryptIsASecureChannelError) {
  const auto attempt = upgrade(api_, {"localhost", corrupting_tls_->port(), "/", true});
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  EXPECT_EQ(receive(api_, attempt->websocket).code, pw::ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
  const std::optional<pw::FailureCause> cause = api_.failure_cause(attempt->websocket);
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(cause->step, pw::FailureCause::Step::Read);
  ASSERT_TRUE(cause->error.has_value());
  EXPECT_EQ(cause->error->source, "OpenSSL") << cause->error->words;
  EXPECT_TRUE(corrupting_tls_->saw_line("CORRUPTED", std::chrono::seconds(5)));
}

// The sockets this process has open.
std::set<int> open_sockets() {
  std::set<int> found;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    struct stat info{};
    const int fd = atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) found.insert(fd);
  }
  closedir(dir);
  return found;
}

TEST_F(WinHttpPosix, ConnectionSocketsNoticeADeadPeerWithinAMinute) {
  const std::set<int> before = open_sockets();
  const auto attempt = upgrade(api_, {"127.0.0.1", ws_->port(), "/echo", false});
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  std::vector<int> added;
  for (const int fd : open_sockets()) {
    if (!before.contains(fd)) added.push_back(fd);
  }
  ASSERT_EQ(added.size(), 1u);
  unsigned user_timeout = 0;
  int keepalive = 0;
  socklen_t length = sizeof user_timeout;
  ASSERT_EQ(getsockopt(added[0], IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &length), 0);
  length = sizeof keepalive;
  ASSERT_EQ(getsockopt(added[0], SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length), 0);
  // With the keepalive pong every 30 s, unacknowledged data ends the connection 30 s later.
  EXPECT_GT(user_timeout, 0u);
  EXPECT_LE(user_timeout, 30'000u);
  EXPECT_EQ(keepalive, 1);
}

// Descriptors of this process that a started program would inherit.
std::set<int> inheritable_descriptors() {
  std::set<int> found;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const int fd = atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == own || fd <= 2) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.insert(fd);
  }
  closedir(dir);
  return found;
}

TEST_F(WinHttpPosix, ConnectionDescriptorsAreCloseOnExec) {
  const std::set<int> before = inheritable_descriptors();
  for (const Target& target :
       {Target{"127.0.0.1", ws_->port(), "/echo", false}, Target{"localhost", tls_->port(), "/echo", true}}) {
    SCOPED_TRACE(target.port);
    const auto attempt = upgrade(api_, target);
    ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
    EXPECT_EQ(inheritable_descriptors(), before);
  }
}

}  // namespace
}  // namespace winhttp_test
