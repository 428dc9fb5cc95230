// The Python test peers under Wine: started by run_with_peers.py before the test program.
#include "test_peer.h"

#include <cstdlib>

#include "platform/windows/windows_api.h"

namespace winhttp_test {
namespace {

std::string variable_for(const std::string& name) {
  std::string variable = "WENDREL_TEST_PEER_";
  for (const char c : name) variable += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return variable;
}

}  // namespace

std::string servers_dir() { return {}; }

TestPeer::TestPeer(const std::string& name, const std::string& /*script*/,
                   const std::vector<std::string>& /*arguments*/) {
  const std::string variable = variable_for(name);
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) {
    problem_ = variable + " is not set: run the test through tests/servers/run_with_peers.py";
    return;
  }
  port_ = static_cast<std::uint16_t>(std::atoi(value));
}

TestPeer::~TestPeer() = default;

bool TestPeer::saw_line(std::string_view, std::chrono::milliseconds) { return false; }

std::uint16_t closed_port() {
  const char* value = std::getenv("WENDREL_TEST_CLOSED_PORT");
  return value == nullptr ? 0 : static_cast<std::uint16_t>(std::atoi(value));
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool run_helper(const std::string&, const std::vector<std::string>&) { return false; }

TestAuthority::TestAuthority() = default;

void clear_proxy_environment() {}

void use_trust_bundle(const std::string&) {}

}  // namespace winhttp_test
