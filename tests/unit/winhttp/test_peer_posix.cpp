// Starting and ending the Python test peers on Linux.
#include "test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace winhttp_test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);
const char* const kPython = "/usr/bin/python3";

}  // namespace

std::string servers_dir() {
  const char* source = std::getenv("WENDREL_SOURCE_DIR");
  return std::string(source == nullptr ? "." : source) + "/tests/servers";
}

TestPeer::TestPeer(const std::string& /*name: for the Windows build*/, const std::string& script,
                   const std::vector<std::string>& arguments) {
  std::vector<std::string> command{servers_dir() + "/" + script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  test_support::ChildOptions options;
  options.input = test_support::ChildStream::pipe();
  options.output = test_support::ChildStream::pipe();
  options.grace = kStopTimeout;
  auto started = test_support::ChildProcess::start(kPython, command, options);
  if (!started) {
    problem_ = "cannot start " + script + ": " + started.error();
    return;
  }
  process_.emplace(std::move(*started));
  const auto line = process_->read_line(kStartTimeout);
  if (!line || !line->starts_with("PORT ")) {
    problem_ = script + " announced no port";
    return;
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
}

// The peer ends when its input closes; the child's owner closes it and kills what outlives kStopTimeout.
TestPeer::~TestPeer() = default;

bool TestPeer::saw_line(std::string_view prefix, std::chrono::milliseconds timeout) {
  if (!process_) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto line = process_->read_line(left);
    if (!line) return false;
    if (line->starts_with(prefix)) return true;
  }
}

std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();  // no port to hand out; the test cannot go on
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool under_wine() { return false; }

bool run_helper(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{servers_dir() + "/" + script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto result = test_support::run_child(kPython, command, std::chrono::seconds(60));
  if (result && result->exit_code != 0) std::fputs(result->error.c_str(), stderr);
  return result && result->exit_code == 0;
}

TestAuthority::TestAuthority() : directory_(std::in_place, "wendrel-test-ca") {
  if (run_helper("test_ca.py", {directory_->path().string()})) folder_ = directory_->path().string();
}

void clear_proxy_environment() {
  for (const char* name : {"no_proxy", "NO_PROXY", "wss_proxy", "WSS_PROXY", "https_proxy", "HTTPS_PROXY", "ws_proxy",
                           "WS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    unsetenv(name);
  }
}

void use_trust_bundle(const std::string& path) {
  setenv("SSL_CERT_FILE", path.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
}

}  // namespace winhttp_test
