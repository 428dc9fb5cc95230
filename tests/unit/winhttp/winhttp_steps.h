// The WinHTTP steps of a WebSocket client, as the tests drive them through the Api.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/winhttp.h"

namespace winhttp_test {

using platform::winhttp::Api;
using platform::winhttp::HINTERNET;

inline constexpr std::string_view kUserAgent = "Corvane background notification";

enum class Step { None, Open, Connect, OpenRequest, SetOption, SendRequest, ReceiveResponse, CompleteUpgrade };
std::ostream& operator<<(std::ostream& out, Step step);

struct Target {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string path = "/";
  bool secure = false;
};

// The handles of one attempt; closed newest first when it ends.
class Attempt {
 public:
  explicit Attempt(Api& used) : api(used) {}
  ~Attempt();
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  Api& api;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  HINTERNET websocket = nullptr;
  Step failed_step = Step::None;
  std::uint32_t code = 0;  // GetLastError right after the failed step
};

// Runs the steps of an upgrade as the push client does, stopping at the first failure.
std::unique_ptr<Attempt> upgrade(Api& api, const Target& target);

struct Piece {
  std::string bytes;
  std::uint32_t type = 0;
  friend bool operator==(const Piece&, const Piece&) = default;
};
std::ostream& operator<<(std::ostream& out, const Piece& piece);

struct Received {
  std::uint32_t code = 0;
  Piece piece;
};

[[nodiscard]] Received receive(Api& api, HINTERNET websocket, std::uint32_t buffer_size = 8192);
// Pieces up to and including the end of a message or a close; stops at an error too.
[[nodiscard]] std::vector<Piece> receive_message(Api& api, HINTERNET websocket, std::uint32_t& code);
[[nodiscard]] std::uint32_t send_text(Api& api, HINTERNET websocket, std::string_view text);

// Letters a to z over and over: the test peers fill messages with this.
[[nodiscard]] std::string pattern(std::size_t size);

// Ends the test program if a test runs longer than its limit, so that no wait is unbounded.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace winhttp_test
