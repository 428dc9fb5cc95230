// The display texts of PushConnectionError, kind by kind.
#include "pushconnection/push_connection_error.h"

#include <gtest/gtest.h>

namespace pushconnection {
namespace {

using Kind = PushConnectionError::Kind;

struct TextCase {
  Kind kind;
  std::uint32_t code;
  std::string text;
};

// Every kind once; the kinds without a code are given one to show that it is not written.
const TextCase kCases[] = {
    {Kind::WinHttpWebSocketCompleteUpgradeFailed, 12152, "WinHttpWebSocketCompleteUpgrade failed: 12152"},
    {Kind::InvalidNumber, 7, "Invalid number"},
    {Kind::InvalidScheme, 7, "Invalid scheme. Not wss:// or ws://"},
    {Kind::InvalidUrl, 7, "Invalid URL"},
    {Kind::WinHttpConnectFailed, 12007, "WinHttpConnect failed: 12007"},
    {Kind::NoHostname, 7, "No hostname"},
    {Kind::WinHttpOpenRequestFailed, 87, "WinHttpOpenRequest failed: 87"},
    {Kind::WinHttpOpenFailed, 0, "WinHttpOpen failed: 0"},
    {Kind::NoWebsocket, 7, "No Websocket"},
    {Kind::UnexpectedNull, 7, "Unexpected null error"},
    {Kind::WinHttpReceiveResponseFailed, 12175, "WinHttpReceiveResponse failed: 12175"},
    {Kind::WinHttpSendRequestFailed, 12029, "WinHttpSendRequest failed: 12029"},
    {Kind::WinHttpSetOptionFailed, 4294967295u, "WinHttpSetOption failed: 4294967295"},
    {Kind::InvalidUtf8, 7, "Invalid UTF8"},
    {Kind::WinHttpWebSocketReceiveFailed, 12030, "WinHttpWebSocketReceive failed with error code 12030"},
    {Kind::WinHttpWebSocketSendFailed, 2147483648u, "WinHttpWebSocketSend failed with error code 2147483648"},
};

TEST(PushConnectionErrorText, EachKind) {
  for (const TextCase& c : kCases) EXPECT_EQ(display_text(PushConnectionError{c.kind, c.code}), c.text);
}

TEST(PushConnectionErrorText, NineKindsCarryACode) {
  std::size_t with_code = 0;
  for (const TextCase& c : kCases) {
    const bool ends_in_code = c.text.ends_with(std::to_string(c.code));
    EXPECT_EQ(carries_code(c.kind), ends_in_code) << c.text;
    if (carries_code(c.kind)) ++with_code;
  }
  EXPECT_EQ(with_code, 9u);
}

}  // namespace
}  // namespace pushconnection
