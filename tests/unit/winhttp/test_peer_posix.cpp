// Starting and ending the Python test peers on Linux.
#include "test_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace winhttp_test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);
const char* const kPython = "/usr/bin/python3";

pid_t spawn(const std::vector<std::string>& command, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Waits for the process up to the timeout, then kills it.
int reap(pid_t pid, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

std::string servers_dir() {
  const char* source = std::getenv("WENDREL_SOURCE_DIR");
  return std::string(source == nullptr ? "." : source) + "/tests/servers";
}

TestPeer::TestPeer(const std::string& /*name: for the Windows build*/, const std::string& script,
                   const std::vector<std::string>& arguments) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> command{kPython, servers_dir() + "/" + script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t pid = spawn(command, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  if (pid < 0) {
    problem_ = "cannot start " + script;
    return;
  }
  process_ = pid;
  const auto line = next_line(std::chrono::steady_clock::now() + kStartTimeout);
  if (!line || !line->starts_with("PORT ")) {
    problem_ = script + " announced no port";
    return;
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
}

TestPeer::~TestPeer() {
  // Closing stdin ends the peer; a signal and then a kill make sure of it.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (process_ > 0) {
    const auto pid = static_cast<pid_t>(process_);
    if (reap(pid, kStopTimeout) == -1) kill(pid, SIGKILL);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::optional<std::string> TestPeer::next_line(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) return std::nullopt;
    pollfd entry{stdout_fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(stdout_fd_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool TestPeer::saw_line(std::string_view prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = next_line(deadline)) {
    if (line->starts_with(prefix)) return true;
  }
  return false;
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
  std::vector<std::string> command{kPython, servers_dir() + "/" + script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t pid = spawn(command, -1, -1);
  if (pid < 0) return false;
  const int status = reap(pid, std::chrono::seconds(60));
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string make_temp_dir() {
  std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/winhttp-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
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
