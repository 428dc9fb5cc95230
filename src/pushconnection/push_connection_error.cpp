// Display texts of PushConnectionError.
#include "pushconnection/push_connection_error.h"

#include <string_view>

namespace pushconnection {
namespace {

using Kind = PushConnectionError::Kind;

// The text of a kind; for the kinds that carry a code, the part before the code.
std::string_view kind_text(Kind kind) {
  // A text whose kind carries a code ends in a space, because display_text puts the number
  // directly behind it. Whether a number follows is decided by carries_code, so the two switches
  // must agree on each kind.
  switch (kind) {
    case Kind::WinHttpWebSocketCompleteUpgradeFailed: return "WinHttpWebSocketCompleteUpgrade failed: ";
    case Kind::InvalidNumber: return "Invalid number";
    case Kind::InvalidScheme: return "Invalid scheme. Not wss:// or ws://";
    case Kind::InvalidUrl: return "Invalid URL";
    case Kind::WinHttpConnectFailed: return "WinHttpConnect failed: ";
    case Kind::NoHostname: return "No hostname";
    case Kind::WinHttpOpenRequestFailed: return "WinHttpOpenRequest failed: ";
    case Kind::WinHttpOpenFailed: return "WinHttpOpen failed: ";
    case Kind::NoWebsocket: return "No Websocket";
    case Kind::UnexpectedNull: return "Unexpected null error";
    case Kind::WinHttpReceiveResponseFailed: return "WinHttpReceiveResponse failed: ";
    case Kind::WinHttpSendRequestFailed: return "WinHttpSendRequest failed: ";
    case Kind::WinHttpSetOptionFailed: return "WinHttpSetOption failed: ";
    case Kind::InvalidUtf8: return "Invalid UTF8";
    case Kind::WinHttpWebSocketReceiveFailed: return "WinHttpWebSocketReceive failed with error code ";
    case Kind::WinHttpWebSocketSendFailed: return "WinHttpWebSocketSend failed with error code ";
  }
  // Only a value outside the enumeration gets here; its text is empty.
  return {};
}

}  // namespace

// Tells whether `code` means anything for this kind. Both display_text and explanation() rely on
// it, so a new kind needs a case here as well as in kind_text; one left out counts as having no
// code, and its number is never shown.
bool carries_code(Kind kind) {
  switch (kind) {
    case Kind::WinHttpWebSocketCompleteUpgradeFailed:
    case Kind::WinHttpConnectFailed:
    case Kind::WinHttpOpenRequestFailed:
    case Kind::WinHttpOpenFailed:
    case Kind::WinHttpReceiveResponseFailed:
    case Kind::WinHttpSendRequestFailed:
    case Kind::WinHttpSetOptionFailed:
    case Kind::WinHttpWebSocketReceiveFailed:
    case Kind::WinHttpWebSocketSendFailed: return true;
    case Kind::InvalidNumber:
    case Kind::InvalidScheme:
    case Kind::InvalidUrl:
    case Kind::NoHostname:
    case Kind::NoWebsocket:
    case Kind::UnexpectedNull:
    case Kind::InvalidUtf8: return false;
  }
  return false;
}

// WinHttpConnectFailed with code 12029 gives "WinHttpConnect failed: 12029"; NoHostname gives "No
// hostname", whatever `code` holds. The cause is not part of this text.
std::string display_text(const PushConnectionError& error) {
  std::string text(kind_text(error.kind));
  if (carries_code(error.kind)) text += std::to_string(error.code);
  return text;
}

}  // namespace pushconnection
