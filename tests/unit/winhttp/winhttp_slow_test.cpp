// WinHTTP's default limits that take up to half a minute to see: the reply and send timeouts, the
// wait for the server's close frame and the keepalive pong.
#include <gtest/gtest.h>

#include "platform/winhttp.h"
#include "test_peer.h"
#include "winhttp_steps.h"

namespace winhttp_test {
namespace {
namespace pw = platform::winhttp;
using std::chrono::seconds;
using std::chrono::steady_clock;

class WinHttpSlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clear_proxy_environment();
    raw_ = new TestPeer("raw_server", "raw_server.py");
  }
  static void TearDownTestSuite() { delete raw_; }
  void SetUp() override { ASSERT_TRUE(raw_->available()) << raw_->why_unavailable(); }

  Watchdog watchdog_{seconds(60)};
  Api& api_ = pw::system_api();
  static inline TestPeer* raw_ = nullptr;
};

TEST_F(WinHttpSlow, SilentServerTimesTheReplyOutAfterThirtySeconds) {
  if (under_wine()) GTEST_SKIP() << "Wine's WinHTTP still waits for the reply after 90 s";
  const auto start = steady_clock::now();
  const auto attempt = upgrade(api_, {"127.0.0.1", raw_->port(), "/stall", false});
  const auto waited = steady_clock::now() - start;
  EXPECT_EQ(attempt->failed_step, Step::ReceiveResponse);
  EXPECT_EQ(attempt->code, pw::ERROR_WINHTTP_TIMEOUT);
  EXPECT_GE(waited, seconds(28));
  EXPECT_LE(waited, seconds(45));
}

TEST_F(WinHttpSlow, SendToAServerThatReadsNothingTimesOutAfterThirtySeconds) {
  if (under_wine()) GTEST_SKIP() << "Wine reports the send timeout as the socket error 10060";
  const auto attempt = upgrade(api_, {"127.0.0.1", raw_->port(), "/no-read?seconds=60", false});
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  // One message in pieces of 1 MiB, each its own send: the pieces that still fit into the socket
  // buffers of both sides go at once, and the first that does not waits for a server that never
  // reads. That send's limit starts at its call (framing one piece is quick beside it); the
  // socket's own limit of as long may have started a little earlier, with the bytes of an earlier
  // piece, but not before the first piece. 256 MiB is far more than loopback buffers hold.
  const std::string piece(1u << 20, 'x');
  std::uint32_t code = 0;
  const auto first_call = steady_clock::now();
  auto last_call = first_call;
  for (int sent = 0; code == 0 && sent < 256; ++sent) {
    last_call = steady_clock::now();
    code = api_.WinHttpWebSocketSend(attempt->websocket, pw::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE, piece.data(),
                                     static_cast<std::uint32_t>(piece.size()));
  }
  const auto end = steady_clock::now();
  EXPECT_EQ(code, pw::ERROR_WINHTTP_TIMEOUT);
  EXPECT_GE(end - first_call, seconds(30));
  EXPECT_LE(end - last_call, seconds(45));
}

TEST_F(WinHttpSlow, CloseWaitsOnlyAWhileForTheServersClose) {
  // Ours waits 5 s; WinHTTP's own wait ends with its 30 s receive timeout.
  const auto attempt = upgrade(api_, {"127.0.0.1", raw_->port(), "/ignore-close", false});
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  const auto start = steady_clock::now();
  api_.WinHttpWebSocketClose(attempt->websocket, pw::WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
  EXPECT_LE(steady_clock::now() - start, seconds(35));
}

TEST_F(WinHttpSlow, IdleConnectionSendsAnUnsolicitedPong) {
  const auto attempt = upgrade(api_, {"127.0.0.1", raw_->port(), "/pong-watch?limit=45", false});
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  const Received received = receive(api_, attempt->websocket);
  ASSERT_EQ(received.code, 0u);
  ASSERT_TRUE(received.piece.bytes.starts_with("pong after ")) << received.piece.bytes;
  const double after = std::stod(received.piece.bytes.substr(11));
  EXPECT_GE(after, 29.0);
  EXPECT_LE(after, 35.0);
}

}  // namespace
}  // namespace winhttp_test
