// The upgrade's steps and its handles' closes.
#include "support/winhttp_upgrade.h"

#include <utility>

#include "common/utf.h"

namespace test_support {

namespace pw = platform::winhttp;

// The source gives up its handle and holds null afterwards, so its destructor closes nothing and
// the handle has one owner.
WinHttpHandle::WinHttpHandle(WinHttpHandle&& other) noexcept
    : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}

WinHttpHandle& WinHttpHandle::operator=(WinHttpHandle&& other) noexcept {
  // Without this check a self-move would close the handle and keep null.
  if (this != &other) {
    (void)close();
    api_ = other.api_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool WinHttpHandle::close() {
  if (handle_ == nullptr) return false;
  // The member is emptied before the call, so a later close or the destructor cannot close the
  // same handle twice, even when this close fails.
  return api_->WinHttpCloseHandle(std::exchange(handle_, nullptr));
}

std::ostream& operator<<(std::ostream& out, UpgradeStep step) {
  // Indexed by the enumerator's value, so the names must keep the order of UpgradeStep: SetOption
  // is 4 and finds "WinHttpSetOption".
  constexpr const char* kNames[] = {"None",
                                    "WinHttpOpen",
                                    "WinHttpConnect",
                                    "WinHttpOpenRequest",
                                    "WinHttpSetOption",
                                    "WinHttpSendRequest",
                                    "WinHttpReceiveResponse",
                                    "WinHttpWebSocketCompleteUpgrade"};
  return out << kNames[static_cast<int>(step)];
}

// A failure does not throw: the constructor returns early, the later handles stay null and
// failed_step tells the caller. When the option cannot be set, the request handle stays open, but
// the remaining steps refuse to run.
Upgrade::Upgrade(pw::Api& operations, const UpgradeTarget& target, const SessionSettings& settings) : api(operations) {
  const std::u16string agent = common::utf8_to_utf16(settings.agent);
  const std::u16string host = common::utf8_to_utf16(target.host);
  const std::u16string path = common::utf8_to_utf16(target.path);
  session = WinHttpHandle(api, api.WinHttpOpen(agent.c_str(), settings.access_type, nullptr, nullptr, 0));
  if (record(UpgradeStep::Open, session.get() != nullptr) != 0) return;
  connection = WinHttpHandle(api, api.WinHttpConnect(session, host.c_str(), target.port, 0));
  if (record(UpgradeStep::Connect, connection.get() != nullptr) != 0) return;
  request = WinHttpHandle(api, api.WinHttpOpenRequest(connection, u"GET", path.c_str(), nullptr, nullptr, nullptr,
                                                      target.secure ? pw::WINHTTP_FLAG_SECURE : 0));
  if (record(UpgradeStep::OpenRequest, request.get() != nullptr) != 0) return;
  (void)record(UpgradeStep::SetOption,
               api.WinHttpSetOption(request, pw::WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0));
}

// The first failure wins; later ones change neither failed_step nor code. It must run straight
// after the operation it judges, before another call can replace the thread's last error.
std::uint32_t Upgrade::record(UpgradeStep step, bool succeeded) {
  if (!succeeded && failed_step == UpgradeStep::None) {
    failed_step = step;
    code = api.GetLastError();
  }
  return failed_step == UpgradeStep::None ? 0 : code;
}

std::uint32_t Upgrade::send_request() {
  if (failed_step != UpgradeStep::None) return code;
  return record(UpgradeStep::SendRequest, api.WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0));
}

std::uint32_t Upgrade::receive_response() {
  if (failed_step != UpgradeStep::None) return code;
  return record(UpgradeStep::ReceiveResponse, api.WinHttpReceiveResponse(request, nullptr));
}

std::uint32_t Upgrade::complete_upgrade() {
  if (failed_step != UpgradeStep::None) return code;
  websocket = WinHttpHandle(api, api.WinHttpWebSocketCompleteUpgrade(request, 0));
  return record(UpgradeStep::CompleteUpgrade, websocket.get() != nullptr);
}

// The first two results can be dropped because each step checks failed_step first: if sending
// fails, the other two call nothing and the last one returns the send's code.
std::uint32_t Upgrade::finish() {
  (void)send_request();
  (void)receive_response();
  return complete_upgrade();
}

}  // namespace test_support
