// The WinHTTP steps of a WebSocket client for the tests.
#include "winhttp_steps.h"

#include <cstdio>
#include <cstdlib>

namespace winhttp_test {
namespace pw = platform::winhttp;

// Turns the WinHTTP steps into plain values that a test can compare. upgrade gives back an Attempt
// whose websocket the other helpers borrow, receive makes one call into a code and a Piece, and
// receive_message repeats that until a message or close ends. A Watchdog runs beside them and ends
// the process when a wait lasts too long.
std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "{" << piece.bytes.size() << " bytes, type " << piece.type << "}";
}

std::unique_ptr<Attempt> upgrade(Api& api, const Target& target) {
  auto attempt = std::make_unique<Attempt>(api, target);
  (void)attempt->finish();
  return attempt;
}

Received receive(Api& api, HINTERNET websocket, std::uint32_t buffer_size) {
  std::string buffer(buffer_size, '\0');
  std::uint32_t bytes = 0;
  // The 99 would show up in the piece if a successful receive left the type unwritten; after an
  // error the piece stays empty with type 0.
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
        // The predicate also covers a destructor that set finished_ before this thread began to
        // wait.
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
  // The lock is released by now: the waiting thread must take the mutex again before it can return
  // and be joined.
  done_.notify_one();
  thread_.join();
}

}  // namespace winhttp_test
