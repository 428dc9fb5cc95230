// The network peers of the WinHTTP tests: the Python servers of tests/servers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/temporary_directory.h"

namespace winhttp_test {

// A server script started for the test: on Linux the test spawns /usr/bin/python3 itself and
// ends it; under Wine, tests/servers/run_with_peers.py has started the peers before the test
// program and names their ports in WENDREL_TEST_PEER_<NAME> (the name in upper case).
class TestPeer {
 public:
  TestPeer(const std::string& name, const std::string& script, const std::vector<std::string>& arguments = {});
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  [[nodiscard]] bool available() const { return port_ != 0; }
  [[nodiscard]] const std::string& why_unavailable() const { return problem_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Waits up to the timeout for an output line that starts with the prefix (Linux only).
  [[nodiscard]] bool saw_line(std::string_view prefix, std::chrono::milliseconds timeout);

 private:
  std::uint16_t port_ = 0;
  std::string problem_;
  // The peer process, on Linux only; closing its input ends it.
  std::optional<test_support::ChildProcess> process_;
};

// The test CA's files (tests/servers/test_ca.py) in a folder of their own, removed with their
// owner. Linux only: under Wine, run_with_peers.py makes and removes its own.
class TestAuthority {
 public:
  TestAuthority();
  // Empty where the files could not be made.
  [[nodiscard]] const std::string& folder() const { return folder_; }

 private:
  std::optional<test_support::TemporaryDirectory> directory_;
  std::string folder_;
};

// The directory of tests/servers.
[[nodiscard]] std::string servers_dir();
// A loopback port on which nothing listens.
[[nodiscard]] std::uint16_t closed_port();
// True when the Windows build runs under Wine.
[[nodiscard]] bool under_wine();
// Runs a Python helper script of tests/servers to its end (bounded); true on exit status 0.
[[nodiscard]] bool run_helper(const std::string& script, const std::vector<std::string>& arguments);
// Linux: no proxy variable of the outer environment reaches the test.
void clear_proxy_environment();
// Linux: TLS peers are verified against this bundle alone (SSL_CERT_FILE). Under Wine the
// trust comes from the bundle that run_with_peers.py puts in place.
void use_trust_bundle(const std::string& path);

}  // namespace winhttp_test
