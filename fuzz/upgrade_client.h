// The client's side of the loopback targets: one WebSocket upgrade through the platform's WinHTTP
// operations, its handles owned and closed newest first when it ends.
#pragma once

#include <cstdint>
#include <memory>

#include "support/winhttp_upgrade.h"

namespace fuzz {

// An upgrade to 127.0.0.1:port with the session, connection and request open and the upgrade
// asked for; a failure of those steps ends the run (they depend on no input).
[[nodiscard]] std::unique_ptr<test_support::Upgrade> open_upgrade(std::uint16_t port);

}  // namespace fuzz
