// The handle table of the POSIX WinHTTP: opaque HINTERNET values for sessions, connections,
// requests and WebSockets.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "platform/posix/winhttp_request.h"
#include "platform/posix/winhttp_websocket.h"
#include "platform/winhttp.h"

namespace platform::winhttp::posix {

struct Session {
  std::string user_agent;
  std::uint32_t access_type = 0;
};

struct Connection {
  Session session;  // a copy: closing the session handle first leaves this one usable
  std::string host;
  std::uint16_t port = 0;
};

using HandleObject = std::variant<std::shared_ptr<Session>, std::shared_ptr<Connection>, std::shared_ptr<Request>,
                                  std::shared_ptr<WebSocket>>;

// Each handle owns its object independently of the others. A call holds its own reference, so
// a handle closed by another thread stays alive until that call returns. Handle values are never
// reused.
class HandleTable {
 public:
  [[nodiscard]] HINTERNET add(HandleObject object);
  [[nodiscard]] std::optional<HandleObject> find(HINTERNET handle) const;
  // False for an unknown handle.
  [[nodiscard]] bool remove(HINTERNET handle);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uintptr_t, HandleObject> objects_;
  std::uintptr_t next_ = 0x1000;
};

}  // namespace platform::winhttp::posix
