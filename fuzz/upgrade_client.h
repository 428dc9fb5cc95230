// One WebSocket upgrade through the platform's WinHTTP operations to a loopback server, step
// by step, with every handle closed (newest first) when it ends.
#pragma once

#include <cstdint>
#include <span>

#include "platform/winhttp.h"

namespace fuzz {

class UpgradeClient {
 public:
  // Opens the session, the connection and the upgrade request to 127.0.0.1:port.
  explicit UpgradeClient(std::uint16_t port);
  ~UpgradeClient();
  UpgradeClient(const UpgradeClient&) = delete;
  UpgradeClient& operator=(const UpgradeClient&) = delete;

  // Each step: 0, or the error code of its failure.
  [[nodiscard]] std::uint32_t send_request();
  [[nodiscard]] std::uint32_t receive_response();
  [[nodiscard]] std::uint32_t complete_upgrade();
  [[nodiscard]] std::uint32_t receive(std::span<std::uint8_t> buffer, std::uint32_t& bytes_read,
                                      std::uint32_t& buffer_type);
  [[nodiscard]] std::uint32_t close(std::uint16_t status);

 private:
  platform::winhttp::Api& api_;
  platform::winhttp::HINTERNET session_ = nullptr;
  platform::winhttp::HINTERNET connection_ = nullptr;
  platform::winhttp::HINTERNET request_ = nullptr;
  platform::winhttp::HINTERNET websocket_ = nullptr;
};

}  // namespace fuzz
