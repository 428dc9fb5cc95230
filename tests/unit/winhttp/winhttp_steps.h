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
#include "support/winhttp_upgrade.h"

namespace winhttp_test {

using platform::winhttp::Api;
using platform::winhttp::HINTERNET;

inline constexpr std::string_view kUserAgent = test_support::kPushClientAgent;

using Step = test_support::UpgradeStep;
using Target = test_support::UpgradeTarget;
using Attempt = test_support::Upgrade;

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
