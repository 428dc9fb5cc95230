// The WinHTTP steps of a WebSocket client for the tests.
#include "winhttp_steps.h"

#include <cstdio>
#include <cstdlib>

#include "common/utf.h"

namespace winhttp_test {
namespace pw = platform::winhttp;

std::ostream& operator<<(std::ostream& out, Step step) {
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

std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "{" << piece.bytes.size() << " bytes, type " << piece.type << "}";
}

Attempt::~Attempt() {
  for (HINTERNET handle : {websocket, request, connection, session}) {
    if (handle != nullptr) api.WinHttpCloseHandle(handle);
  }
}

std::unique_ptr<Attempt> upgrade(Api& api, const Target& target) {
  auto attempt = std::make_unique<Attempt>(api);
  const auto failed = [&](Step step) {
    attempt->failed_step = step;
    attempt->code = api.GetLastError();
    return std::move(attempt);
  };
  const std::u16string agent = common::utf8_to_utf16(kUserAgent);
  const std::u16string host = common::utf8_to_utf16(target.host);
  const std::u16string path = common::utf8_to_utf16(target.path);
  attempt->session = api.WinHttpOpen(agent.c_str(), pw::WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
  if (attempt->session == nullptr) return failed(Step::Open);
  attempt->connection = api.WinHttpConnect(attempt->session, host.c_str(), target.port, 0);
  if (attempt->connection == nullptr) return failed(Step::Connect);
  attempt->request = api.WinHttpOpenRequest(attempt->connection, u"GET", path.c_str(), nullptr, nullptr, nullptr,
                                            target.secure ? pw::WINHTTP_FLAG_SECURE : 0);
  if (attempt->request == nullptr) return failed(Step::OpenRequest);
  if (!api.WinHttpSetOption(attempt->request, pw::WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
    return failed(Step::SetOption);
  }
  if (!api.WinHttpSendRequest(attempt->request, nullptr, 0, nullptr, 0, 0, 0)) return failed(Step::SendRequest);
  if (!api.WinHttpReceiveResponse(attempt->request, nullptr)) return failed(Step::ReceiveResponse);
  attempt->websocket = api.WinHttpWebSocketCompleteUpgrade(attempt->request, 0);
  if (attempt->websocket == nullptr) return failed(Step::CompleteUpgrade);
  return attempt;
}

Received receive(Api& api, HINTERNET websocket, std::uint32_t buffer_size) {
  std::string buffer(buffer_size, '\0');
  std::uint32_t bytes = 0;
  std::uint32_t type = 99;
  Received received;
  received.code = api.WinHttpWebSocketReceive(websocket, buffer.data(), buffer_size, &bytes, &type);
  if (received.code == 0) received.piece = Piece{buffer.substr(0, bytes), type};
  return received;
}

std::vector<Piece> receive_message(Api& api, HINTERNET websocket, std::uint32_t& code) {
  std::vector<Piece> pieces;
  while (true) {
    Received received = receive(api, websocket);
    code = received.code;
    if (code != 0) return pieces;
    pieces.push_back(received.piece);
    if (received.piece.type != pw::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE &&
        received.piece.type != pw::WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE) {
      return pieces;
    }
  }
}

std::uint32_t send_text(Api& api, HINTERNET websocket, std::string_view text) {
  return api.WinHttpWebSocketSend(websocket, pw::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, text.data(),
                                  static_cast<std::uint32_t>(text.size()));
}

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

Watchdog::Watchdog(std::chrono::seconds limit)
    : thread_([this, limit] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
          std::fprintf(stderr, "test exceeded its limit of %lld s\n", static_cast<long long>(limit.count()));
          std::fflush(stderr);
          std::_Exit(3);
        }
      }) {}

Watchdog::~Watchdog() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  done_.notify_one();
  thread_.join();
}

}  // namespace winhttp_test
