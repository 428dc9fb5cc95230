// The WinHTTP steps of one WebSocket upgrade through the platform's operations, with every
// handle owned: what a test or fuzz target opens is closed, newest first, whatever step failed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/winhttp.h"

namespace test_support {

// One WinHTTP handle, closed through the operations that opened it.
class WinHttpHandle {
 public:
  WinHttpHandle() = default;
  WinHttpHandle(platform::winhttp::Api& api, platform::winhttp::HINTERNET handle) : api_(&api), handle_(handle) {}
  WinHttpHandle(WinHttpHandle&& other) noexcept;
  WinHttpHandle& operator=(WinHttpHandle&& other) noexcept;
  WinHttpHandle(const WinHttpHandle&) = delete;
  WinHttpHandle& operator=(const WinHttpHandle&) = delete;
  ~WinHttpHandle() { (void)close(); }

  [[nodiscard]] platform::winhttp::HINTERNET get() const { return handle_; }
  // The handle where an operation takes one: the owner stays the owner.
  operator platform::winhttp::HINTERNET() const { return handle_; }  // NOLINT(google-explicit-constructor)

  // Closes it now: what WinHttpCloseHandle gave, false when nothing was held.
  bool close();

 private:
  platform::winhttp::Api* api_ = nullptr;
  platform::winhttp::HINTERNET handle_ = nullptr;
};

enum class UpgradeStep { None, Open, Connect, OpenRequest, SetOption, SendRequest, ReceiveResponse, CompleteUpgrade };
std::ostream& operator<<(std::ostream& out, UpgradeStep step);

struct UpgradeTarget {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string path = "/";
  bool secure = false;
};

// The user agent the push client sends.
inline constexpr std::string_view kPushClientAgent = "Corvane background notification";

// How the session is opened.
struct SessionSettings {
  std::string agent{kPushClientAgent};
  std::uint32_t access_type = platform::winhttp::WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
};

// The handles of one upgrade, taken step by step; a step after a failed one does nothing and
// fails alike. The members are declared oldest first, so that they close newest first.
class Upgrade {
 public:
  // Opens the session, the connection and the request, and asks for the upgrade.
  Upgrade(platform::winhttp::Api& operations, const UpgradeTarget& target, const SessionSettings& settings = {});
  Upgrade(const Upgrade&) = delete;
  Upgrade& operator=(const Upgrade&) = delete;

  // Each step: 0, or the error code of its failure (also kept in `code`).
  std::uint32_t send_request();
  std::uint32_t receive_response();
  std::uint32_t complete_upgrade();
  // The three steps above in turn, up to the first failure.
  std::uint32_t finish();

  platform::winhttp::Api& api;
  WinHttpHandle session;
  WinHttpHandle connection;
  WinHttpHandle request;
  WinHttpHandle websocket;
  UpgradeStep failed_step = UpgradeStep::None;
  std::uint32_t code = 0;  // GetLastError right after the failed step

 private:
  // Records a failure of `step` when `succeeded` is false.
  std::uint32_t record(UpgradeStep step, bool succeeded);
};

}  // namespace test_support
