// The one failure type of the push connection and the push exchange, with its display text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/winhttp_cause.h"

namespace pushconnection {

struct PushConnectionError {
  // Named after the failed step. Kinds of a failed WinHTTP call carry its system error code.
  enum class Kind : std::uint8_t {
    WinHttpWebSocketCompleteUpgradeFailed,
    InvalidNumber,
    InvalidScheme,
    InvalidUrl,
    WinHttpConnectFailed,
    NoHostname,
    WinHttpOpenRequestFailed,
    WinHttpOpenFailed,
    NoWebsocket,
    UnexpectedNull,
    WinHttpReceiveResponseFailed,
    WinHttpSendRequestFailed,
    WinHttpSetOptionFailed,
    InvalidUtf8,
    WinHttpWebSocketReceiveFailed,
    WinHttpWebSocketSendFailed,
  };

  Kind kind;
  // Meaningful only for the kinds that carry a code (see carries_code); 0 for the others.
  std::uint32_t code = 0;
  // What the platform knew about the failed call beyond its code, for an explanation.
  std::optional<platform::winhttp::FailureCause> cause = std::nullopt;

  // The same failure: kind and code. Its cause only explains it, as no caller decides by it.
  friend bool operator==(const PushConnectionError& a, const PushConnectionError& b) {
    return a.kind == b.kind && a.code == b.code;
  }
};

// True for the nine kinds whose text ends in the system error code.
[[nodiscard]] bool carries_code(PushConnectionError::Kind kind);

// The fixed text of the kind, followed by the code in unsigned decimal for the kinds that carry
// one. No text ends in a period or a line break.
[[nodiscard]] std::string display_text(const PushConnectionError& error);

}  // namespace pushconnection
