// The WinHTTP steps of one WebSocket upgrade, for the fuzz targets.
#include "upgrade_client.h"

#include "fuzz_check.h"

namespace fuzz {
namespace {

constexpr std::uint32_t kAccessTypeNoProxy = 1;

}  // namespace

UpgradeClient::UpgradeClient(std::uint16_t port) : api_(platform::winhttp::system_api()) {
  session_ = api_.WinHttpOpen(u"wendrel fuzz", kAccessTypeNoProxy, nullptr, nullptr, 0);
  check(session_ != nullptr, "WinHttpOpen failed");
  connection_ = api_.WinHttpConnect(session_, u"127.0.0.1", port, 0);
  check(connection_ != nullptr, "WinHttpConnect failed");
  request_ = api_.WinHttpOpenRequest(connection_, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  check(request_ != nullptr, "WinHttpOpenRequest failed");
  check(api_.WinHttpSetOption(request_, platform::winhttp::WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0),
        "the upgrade option is refused");
}

UpgradeClient::~UpgradeClient() {
  for (auto* handle : {websocket_, request_, connection_, session_}) {
    if (handle != nullptr) (void)api_.WinHttpCloseHandle(handle);
  }
}

std::uint32_t UpgradeClient::send_request() {
  return api_.WinHttpSendRequest(request_, nullptr, 0, nullptr, 0, 0, 0) ? 0 : api_.GetLastError();
}

std::uint32_t UpgradeClient::receive_response() {
  return api_.WinHttpReceiveResponse(request_, nullptr) ? 0 : api_.GetLastError();
}

std::uint32_t UpgradeClient::complete_upgrade() {
  websocket_ = api_.WinHttpWebSocketCompleteUpgrade(request_, 0);
  return websocket_ != nullptr ? 0 : api_.GetLastError();
}

std::uint32_t UpgradeClient::receive(std::span<std::uint8_t> buffer, std::uint32_t& bytes_read,
                                     std::uint32_t& buffer_type) {
  return api_.WinHttpWebSocketReceive(websocket_, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &bytes_read,
                                      &buffer_type);
}

std::uint32_t UpgradeClient::close(std::uint16_t status) {
  return api_.WinHttpWebSocketClose(websocket_, status, nullptr, 0);
}

}  // namespace fuzz
