// The WinHTTP operations against real peers: upgrade, messages in pieces, control frames,
// failures with WinHTTP's codes, handles, and TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>
#include <utility>

#include "platform/win_error.h"
#include "platform/winhttp.h"
#include "test_peer.h"
#include "winhttp_steps.h"

namespace winhttp_test {
namespace {
namespace pw = platform::winhttp;
using ::testing::HasSubstr;
using Shape = std::vector<std::pair<std::size_t, std::uint32_t>>;

// Checks what the system's WinHTTP does when a peer behaves in a given way. A test picks a peer
// and a path, upgrade runs the handshake, and the assertions look at the failed step and code or
// at the pieces received over the websocket. The peers are static, made once for a suite and
// shared by its tests, while each connection gets an Attempt of its own. Where Wine is known to
// differ, a test is skipped, leaves out a case or expects another result.
constexpr std::uint32_t kText = pw::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE;
constexpr std::uint32_t kTextFragment = pw::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
constexpr std::uint32_t kBinary = pw::WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
constexpr std::uint32_t kBinaryFragment = pw::WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE;
constexpr std::uint32_t kClose = pw::WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;

// Changes the ASCII letters alone, whatever the locale: 'H' is 72, and 72 - 65 + 97 gives 104,
// 'h'. Taking the byte as unsigned char keeps values above 127 from turning negative; they pass
// through unchanged.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

class WinHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clear_proxy_environment();
    ws_ = new TestPeer("ws_server", "ws_server.py");
    raw_ = new TestPeer("raw_server", "raw_server.py");
  }
  static void TearDownTestSuite() {
    delete ws_;
    delete raw_;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies use the ports of
    // both peers without asking again.
    ASSERT_TRUE(ws_->available()) << ws_->why_unavailable();
    ASSERT_TRUE(raw_->available()) << raw_->why_unavailable();
  }

  static Target ws(std::string path) { return {"127.0.0.1", ws_->port(), std::move(path), false}; }
  static Target raw(std::string path) { return {"127.0.0.1", raw_->port(), std::move(path), false}; }

  // GoogleTest builds a new fixture object for each test, so the 60 s start afresh every time.
  // Starting the peers in SetUpTestSuite happens before that and does not count.
  Watchdog watchdog_{std::chrono::seconds(60)};
  Api& api_ = pw::system_api();
  static inline TestPeer* ws_ = nullptr;
  static inline TestPeer* raw_ = nullptr;
};

TEST_F(WinHttp, UpgradesAndEchoesATextMessage) {
  const auto attempt = upgrade(api_, ws("/echo"));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  ASSERT_EQ(send_text(api_, attempt->websocket, "hello push"), 0u);
  const Received received = receive(api_, attempt->websocket);
  ASSERT_EQ(received.code, 0u);
  EXPECT_EQ(received.piece, (Piece{"hello push", kText}));
  EXPECT_EQ(api_.WinHttpWebSocketClose(attempt->websocket, pw::WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0),
            0u);
}

TEST_F(WinHttp, UpgradeRequestNamesAgentHostAndVersion) {
  const auto attempt = upgrade(api_, ws("/headers"));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  const Received received = receive(api_, attempt->websocket);
  ASSERT_EQ(received.code, 0u);
  // Header names may come in any case, so the whole text is lowered before the search. The agent
  // is lowered to match, which means its capitals are not checked.
  const std::string headers = lower(received.piece.bytes);
  EXPECT_THAT(headers, HasSubstr(lower("\"User-Agent\": \"" + std::string(kUserAgent) + "\"")));
  EXPECT_THAT(headers, HasSubstr("\"sec-websocket-version\": \"13\""));
  EXPECT_THAT(headers, HasSubstr("\"host\": \"127.0.0.1:" + std::to_string(ws_->port()) + "\""));
}

// The pieces of one message, and the message they make.
std::pair<Shape, std::string> receive_shape(Api& api, HINTERNET websocket, std::uint32_t& code) {
  Shape shape;
  std::string joined;
  for (const Piece& piece : receive_message(api, websocket, code)) {
    shape.emplace_back(piece.bytes.size(), piece.type);
    joined += piece.bytes;
  }
  return {shape, joined};
}

// receive offers 8192 bytes, so a longer frame arrives in several pieces: 20000 is 8192 + 8192 +
// 3616. A piece also stops at the end of a frame and is not topped up from the next one: frames of
// 10000 and 1 give 8192, 1808 and 1. Only the last piece of a message has the message type; those
// before it have the fragment type, even where they fill the buffer exactly.
TEST_F(WinHttp, DeliversMessagesInPiecesOfTheBuffer) {
  // The raw peer sends exactly the frames named; websockets sends whole messages here.
  const std::pair<Target, Shape> cases[] = {
      {ws("/text?size=20000"), {{8192, kTextFragment}, {8192, kTextFragment}, {3616, kText}}},
      {ws("/text?size=8192"), {{8192, kText}}},
      {ws("/text?size=0"), {{0, kText}}},
      {ws("/binary?size=10"), {{10, kBinary}}},
      {raw("/fragments?sizes=8192,8192,100"), {{8192, kTextFragment}, {8192, kTextFragment}, {100, kText}}},
      {raw("/fragments?sizes=5000,5000&binary=1"), {{5000, kBinaryFragment}, {5000, kBinary}}},
      {raw("/fragments?sizes=10000,1"), {{8192, kTextFragment}, {1808, kTextFragment}, {1, kText}}},
  };
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(target.path);
    const auto attempt = upgrade(api_, target);
    ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
    std::uint32_t code = 0;
    const auto [shape, joined] = receive_shape(api_, attempt->websocket, code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(shape, expected);
    // The shape has already fixed the length, so this compares the content alone: a piece lost,
    // repeated or out of order would break the run of letters.
    EXPECT_EQ(joined, pattern(joined.size()));
  }
}

TEST_F(WinHttp, FragmentsOfAMessageJoinToTheWholeMessage) {
  // websockets ends a fragmented message with an empty final frame of its own.
  for (const char* path : {"/fragments?sizes=8192,8192,100", "/fragments?sizes=5000,5000&binary=1"}) {
    SCOPED_TRACE(path);
    const auto attempt = upgrade(api_, ws(path));
    ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
    std::uint32_t code = 0;
    const auto [shape, joined] = receive_shape(api_, attempt->websocket, code);
    ASSERT_EQ(code, 0u);
    ASSERT_FALSE(shape.empty());
    // The empty final frame may add a piece of its own, so the exact shape is left open and only
    // the last type is checked.
    EXPECT_THAT(shape.back().second, ::testing::AnyOf(kText, kBinary));
    // The type of the last piece tells the two paths apart: text is 8192 + 8192 + 100 = 16484
    // bytes, binary is 5000 + 5000 = 10000.
    EXPECT_EQ(joined, pattern(shape.back().second == kText ? 16484 : 10000));
  }
}

TEST_F(WinHttp, CloseFrameGivesTheCloseType) {
  for (const char* path : {"/close?code=1000", "/close?code=4000"}) {
    SCOPED_TRACE(path);
    const auto attempt = upgrade(api_, ws(path));
    ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
    const Received received = receive(api_, attempt->websocket);
    // A close from the server is no error to the receive: the code is 0 for 1000 and 4000 alike,
    // and only the type of the piece tells it from data.
    ASSERT_EQ(received.code, 0u);
    EXPECT_EQ(received.piece.type, kClose);
    api_.WinHttpWebSocketClose(attempt->websocket, pw::WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
  }
}

TEST_F(WinHttp, CloseSendsTheStatus) {
  static std::atomic<int> counter{0};
  for (const std::uint16_t status : {std::uint16_t{1000}, std::uint16_t{4001}}) {
    SCOPED_TRACE(status);
    // The id ties the later query to this very connection. The clock separates one run from the
    // next, and the counter separates two ids made within the same tick.
    const std::string id =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" + std::to_string(counter++);
    {
      // The inner block destroys this attempt before the polling starts, so the test no longer
      // holds the connection whose end the server has to notice.
      const auto attempt = upgrade(api_, ws("/echo?id=" + id));
      ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
      EXPECT_EQ(api_.WinHttpWebSocketClose(attempt->websocket, status, nullptr, 0), 0u);
    }
    // The server records the code once its side of the connection has ended.
    std::string report = "null";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each query is a connection of its own, and "null" means that no code is recorded yet. If 10
    // s pass without one, report is still "null" and the comparison below fails. Two statuses can
    // take about 20 s this way, well within the watchdog's 60 s.
    while (report == "null" && std::chrono::steady_clock::now() < deadline) {
      const auto query = upgrade(api_, ws("/closes?id=" + id));
      ASSERT_EQ(query->failed_step, Step::None) << query->code;
      const Received received = receive(api_, query->websocket);
      ASSERT_EQ(received.code, 0u);
      report = received.piece.bytes;
      if (report == "null") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(report, std::to_string(status));
  }
}

constexpr const char* kWinePingFailure = "Wine's WinHTTP fails the receive with 12152 when the server pings";

TEST_F(WinHttp, ServerPingIsAnsweredAndNotShown) {
  if (under_wine()) GTEST_SKIP() << kWinePingFailure;
  const auto attempt = upgrade(api_, ws("/ping?payload=abc"));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  // WinHTTP never hands a ping or a pong to its caller, so the peer has to tell in a text message
  // what came back. Had the ping been shown, it would have been the first piece here in place of
  // that text.
  const Received received = receive(api_, attempt->websocket);
  ASSERT_EQ(received.code, 0u);
  EXPECT_EQ(received.piece, (Piece{"pong abc", kText}));
}

TEST_F(WinHttp, PongCarriesThePingPayloadMasked) {
  if (under_wine()) GTEST_SKIP() << kWinePingFailure;
  const auto attempt = upgrade(api_, raw("/ping-raw"));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  const Received received = receive(api_, attempt->websocket);
  ASSERT_EQ(received.code, 0u);
  EXPECT_EQ(received.piece, (Piece{"pong ok", kText}));
}

TEST_F(WinHttp, PingsFromAServerThatDoesNotReadDoNotPileUpPongs) {
  if (under_wine()) GTEST_SKIP() << kWinePingFailure;
  constexpr int kPings = 200000;  // far more pong bytes than the socket buffers hold
  const auto attempt = upgrade(api_, raw("/ping-flood?count=" + std::to_string(kPings)));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  // One receive has to get past the whole flood: it returns with the first data message, however
  // many pings come before it.
  const Received done = receive(api_, attempt->websocket);
  ASSERT_EQ(done.code, 0u);
  EXPECT_EQ(done.piece, (Piece{"done", kText}));
  const Received counted = receive(api_, attempt->websocket);
  ASSERT_EQ(counted.code, 0u);
  ASSERT_TRUE(counted.piece.bytes.starts_with("pongs ")) << counted.piece.bytes;
  // "pongs " is 6 characters long, so the number starts at index 6.
  const int pongs = std::stoi(counted.piece.bytes.substr(6));
  // Pongs waiting behind a stalled write are replaced by newer ones, never queued up.
  EXPECT_GT(pongs, 0);
  // A count equal to kPings would mean that each ping got its own pong, which is what a growing
  // queue would give; zero would mean that none was answered.
  EXPECT_LT(pongs, kPings);
}

TEST_F(WinHttp, InterimRepliesAndLongHeadsPrecedeTheUpgrade) {
  const struct {
    std::string path;
    std::string first_message;
  } cases[] = {{"/continue", "after continue"}, {"/long-head?size=20000", "after long head"}};
  for (const auto& c : cases) {
    // Windows passes over a 100 Continue; Wine's WinHTTP fails the receive with 12152.
    if (under_wine() && c.path == "/continue") continue;
    const auto attempt = upgrade(api_, raw(c.path));
    ASSERT_EQ(attempt->failed_step, Step::None) << c.path << " " << attempt->code;
    const Received received = receive(api_, attempt->websocket);
    ASSERT_EQ(received.code, 0u) << c.path;
    // The first message must arrive whole, so the end of the reply's head has to be found exactly:
    // bytes taken from the frame or left over from the head would spoil it.
    EXPECT_EQ(received.piece, (Piece{c.first_message, kText})) << c.path;
  }
}

TEST_F(WinHttp, ClientFramesAreMasked) {
  const auto attempt = upgrade(api_, raw("/echo-raw"));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  ASSERT_EQ(send_text(api_, attempt->websocket, "hello"), 0u);
  // The caller of WinHTTP cannot see the mask of the frames it sends, so the peer reports on the
  // frame. The payload "hello" is 5 bytes long.
  const Received received = receive(api_, attempt->websocket);
  ASSERT_EQ(received.code, 0u);
  EXPECT_EQ(received.piece, (Piece{"masked 5", kText}));
}

TEST_F(WinHttp, ReplyWithoutUpgradeFailsCompleteUpgrade) {
  if (under_wine()) GTEST_SKIP() << "Wine completes the upgrade without checking the status or the accept value";
  for (const char* path : {"/http200", "/bad-accept"}) {
    SCOPED_TRACE(path);
    const auto attempt = upgrade(api_, raw(path));
    // Receiving the reply succeeds even so. The status and the accept value count only when the
    // request is turned into a websocket, so a caller that stops checking after
    // WinHttpReceiveResponse would miss both.
    EXPECT_EQ(attempt->failed_step, Step::CompleteUpgrade);
    EXPECT_EQ(attempt->code, pw::ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  }
}

// WinHttpConnect only stores the host and port. The name is looked up and the connection made when
// the request is sent, so both failures belong to SendRequest. Names under .invalid are reserved
// and never resolve.
TEST_F(WinHttp, NetworkFailuresFailTheSendWithWinHttpCodes) {
  const std::pair<Target, std::uint32_t> cases[] = {
      {Target{"127.0.0.1", closed_port(), "/", false}, pw::ERROR_WINHTTP_CANNOT_CONNECT},
      {Target{"nowhere.invalid", 80, "/", false}, pw::ERROR_WINHTTP_NAME_NOT_RESOLVED},
  };
  for (const auto& [target, code] : cases) {
    SCOPED_TRACE(target.host + ":" + std::to_string(target.port));
    // Should closed_port() yield 0, the test stops here and does not go on to judge the code of a
    // different failure.
    ASSERT_NE(target.port, 0);
    const auto attempt = upgrade(api_, target);
    EXPECT_EQ(attempt->failed_step, Step::SendRequest);
    EXPECT_EQ(attempt->code, code);
  }
}

TEST_F(WinHttp, ResetBeforeTheReplyFailsReceiveResponse) {
  if (under_wine()) GTEST_SKIP() << "Wine reports a reset before the reply as 12152";
  const auto attempt = upgrade(api_, raw("/reset-head"));
  EXPECT_EQ(attempt->failed_step, Step::ReceiveResponse);
  // This is the same code as for a reset after the upgrade; only the failed step shows that the
  // reply never came.
  EXPECT_EQ(attempt->code, pw::ERROR_WINHTTP_CONNECTION_ERROR);
}

TEST_F(WinHttp, ResetEndsTheReceiveWithConnectionError) {
  if (under_wine()) GTEST_SKIP() << "Wine reports the reset as the socket error 10054";
  const auto attempt = upgrade(api_, raw("/reset"));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  EXPECT_EQ(receive(api_, attempt->websocket).code, pw::ERROR_WINHTTP_CONNECTION_ERROR);
}

TEST_F(WinHttp, FramesNoServerMaySendFailTheReceive) {
  for (const char* path : {"/masked", "/rsv"}) {
    SCOPED_TRACE(path);
    const auto attempt = upgrade(api_, raw(path));
    // The upgrade has to succeed first: the fault lies in a frame, which is looked at only when
    // the receive reads it.
    ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
    EXPECT_EQ(receive(api_, attempt->websocket).code, pw::ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  }
}

TEST_F(WinHttp, TextThatIsNotUtf8IsDeliveredAsItCame) {
  // The client checks the text itself and reports it in its own terms.
  const auto attempt = upgrade(api_, raw("/bad-utf8"));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  const Received received = receive(api_, attempt->websocket);
  ASSERT_EQ(received.code, 0u);
  // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it; 0x28 is a
  // plain "(". Both bytes come through unchanged with code 0 and the ordinary text type.
  EXPECT_EQ(received.piece, (Piece{"\xc3\x28", kText}));
}

TEST_F(WinHttp, CloseBetweenFragmentsGivesTheCloseType) {
  const auto attempt = upgrade(api_, raw("/close-mid"));
  ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
  std::vector<Piece> pieces;
  // Three receives at the most, so a peer that went on sending fragments could not keep the loop
  // going; without a close among them the check of the last type fails.
  for (int i = 0; i < 3; ++i) {
    const Received received = receive(api_, attempt->websocket);
    ASSERT_EQ(received.code, 0u);
    pieces.push_back(received.piece);
    if (received.piece.type == kClose) break;
  }
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back().type, kClose);
  std::string fragments;
  // All but the last piece, which is the close. They are joined before the comparison, so it does
  // not matter where the text was cut.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].type, kTextFragment);
    fragments += pieces[i].bytes;
  }
  EXPECT_EQ(fragments, "abcdef");
}

TEST_F(WinHttp, UnknownHandlesAreRefusedWithInvalidHandle) {
  // The value is only passed along as a handle and never dereferenced here. GetLastError is read
  // straight after each refused call, before another call can replace the error.
  const auto bogus = reinterpret_cast<HINTERNET>(std::uintptr_t{0x5a5a0});
  EXPECT_EQ(api_.WinHttpConnect(bogus, u"127.0.0.1", 80, 0), nullptr);
  EXPECT_EQ(api_.GetLastError(), platform::kErrorInvalidHandle);
  EXPECT_FALSE(api_.WinHttpCloseHandle(bogus));
  EXPECT_EQ(api_.GetLastError(), platform::kErrorInvalidHandle);
  EXPECT_FALSE(api_.WinHttpCloseHandle(nullptr));
  EXPECT_EQ(api_.GetLastError(), platform::kErrorInvalidHandle);

  HINTERNET session = api_.WinHttpOpen(u"test", pw::WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(api_.WinHttpCloseHandle(session));
  // A closed handle is refused just like one that never existed. Nothing is opened between the two
  // closes, since a new handle might be given the same value.
  EXPECT_FALSE(api_.WinHttpCloseHandle(session));
  EXPECT_EQ(api_.GetLastError(), platform::kErrorInvalidHandle);
}

TEST_F(WinHttp, ChildHandlesOutliveTheirParents) {
  // Each char becomes one char16_t, which is right only as long as the agent is plain ASCII.
  const std::u16string agent(kUserAgent.begin(), kUserAgent.end());
  test_support::WinHttpHandle session(
      api_, api_.WinHttpOpen(agent.c_str(), pw::WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0));
  ASSERT_NE(session.get(), nullptr);
  test_support::WinHttpHandle connection(api_, api_.WinHttpConnect(session, u"127.0.0.1", ws_->port(), 0));
  ASSERT_NE(connection.get(), nullptr);
  test_support::WinHttpHandle request(
      api_, api_.WinHttpOpenRequest(connection, u"GET", u"/echo", nullptr, nullptr, nullptr, 0));
  ASSERT_NE(request.get(), nullptr);
  // Both parents are closed before anything is sent, so the request must hold on to the host, the
  // port and the session's settings by itself. The steps below are written out because upgrade
  // would run them all without a chance to close handles in between.
  EXPECT_TRUE(connection.close());
  EXPECT_TRUE(session.close());

  // The option has to be set before the request is sent, since it is what makes WinHTTP add the
  // upgrade headers.
  ASSERT_TRUE(api_.WinHttpSetOption(request, pw::WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0));
  ASSERT_TRUE(api_.WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0)) << api_.GetLastError();
  ASSERT_TRUE(api_.WinHttpReceiveResponse(request, nullptr)) << api_.GetLastError();
  test_support::WinHttpHandle websocket(api_, api_.WinHttpWebSocketCompleteUpgrade(request, 0));
  ASSERT_NE(websocket.get(), nullptr) << api_.GetLastError();
  // The websocket is a handle of its own from here on, and the echo below has to work without the
  // request it came from.
  EXPECT_TRUE(request.close());

  ASSERT_EQ(send_text(api_, websocket, "still here"), 0u);
  const Received received = receive(api_, websocket);
  EXPECT_EQ(received.code, 0u);
  EXPECT_EQ(received.piece, (Piece{"still here", kText}));
  api_.WinHttpWebSocketClose(websocket, pw::WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
  EXPECT_TRUE(websocket.close());
}

// TLS peers: the test CA's localhost certificate, one for another name, and a self-signed one;
// and the localhost certificate on a peer that speaks no TLS newer than 1.1 and on one that
// speaks none older than 1.3.
class WinHttpTls : public ::testing::Test {
 protected:
  // The order matters: the authority comes first because the peers are started with certificate
  // files from its folder, and ca_dir_ must be set before the lambda reads it. The lambda turns
  // one name into a pair of files, so "localhost" gives localhost.pem and localhost.key, and puts
  // any TLS limits after them.
  static void SetUpTestSuite() {
    clear_proxy_environment();
    authority_ = new TestAuthority;
    ca_dir_ = new std::string(authority_->folder());
    const auto peer = [](const char* name, const std::string& cert, std::vector<std::string> limits = {}) {
      std::vector<std::string> arguments{"--cert", *ca_dir_ + "/" + cert + ".pem", "--key",
                                         *ca_dir_ + "/" + cert + ".key"};
      arguments.insert(arguments.end(), limits.begin(), limits.end());
      return new TestPeer(name, "ws_server.py", arguments);
    };
    good_ = peer("tls_localhost", "localhost");
    wrong_name_ = peer("tls_wrongname", "wrongname");
    self_signed_ = peer("tls_selfsigned", "selfsigned");
    old_ =
        new TestPeer("tls_old", "tls_peer.py",
                     {"--cert", *ca_dir_ + "/localhost.pem", "--key", *ca_dir_ + "/localhost.key", "--tls-max", "1.1"});
    new_ = peer("tls_new", "localhost", {"--tls-min", "1.3"});
  }
  // The peers go before the authority, as their arguments name files in its folder.
  static void TearDownTestSuite() {
    delete good_;
    delete wrong_name_;
    delete self_signed_;
    delete old_;
    delete new_;
    delete ca_dir_;
    delete authority_;
  }
  void SetUp() override {
    for (const TestPeer* peer : {good_, wrong_name_, self_signed_, old_, new_}) {
      // A missing peer skips the test here, where the WinHttp fixture fails it. The macro returns
      // from SetUp, so the trust bundle is set only when all five peers are there.
      if (!peer->available()) GTEST_SKIP() << peer->why_unavailable();
    }
    // Set again for each test because one of them swaps the bundle; without this the outcome would
    // depend on the order in which the tests run.
    use_trust_bundle(*ca_dir_ + "/ca.pem");
  }

  // The host is separate from the peer because it is the name the certificate is checked against:
  // one peer can be reached as localhost and as 127.0.0.1.
  static Target wss(const std::string& host, const TestPeer* peer) { return {host, peer->port(), "/echo", true}; }
  // Wine's WinHTTP reports an untrusted certificate from WinHttpReceiveResponse with 12157.
  static void expect_secure_failure(const Attempt& attempt) {
    // The failed step is left open under Wine apart from None, and either code will do. Windows
    // has to refuse the certificate while sending, before it waits for any reply.
    if (under_wine()) {
      EXPECT_NE(attempt.failed_step, Step::None);
      EXPECT_THAT(attempt.code, ::testing::AnyOf(pw::ERROR_WINHTTP_SECURE_FAILURE, 12157u));
    } else {
      EXPECT_EQ(attempt.failed_step, Step::SendRequest);
      EXPECT_EQ(attempt.code, pw::ERROR_WINHTTP_SECURE_FAILURE);
    }
  }

  Watchdog watchdog_{std::chrono::seconds(60)};
  Api& api_ = pw::system_api();
  static inline TestAuthority* authority_ = nullptr;
  static inline std::string* ca_dir_ = nullptr;
  static inline TestPeer* good_ = nullptr;
  static inline TestPeer* wrong_name_ = nullptr;
  static inline TestPeer* self_signed_ = nullptr;
  static inline TestPeer* old_ = nullptr;
  static inline TestPeer* new_ = nullptr;
};

TEST_F(WinHttpTls, EchoesOverTlsToATrustedName) {
  struct Case {
    std::string host;
    const TestPeer* peer;
    const char* not_under_wine;  // why Wine cannot try it, or null
  };
  // The first two rows reach the same peer, so its certificate has to hold for the address as well
  // as for the name. The third adds a peer that insists on TLS 1.3.
  const Case cases[] = {
      {"localhost", good_, nullptr},
      {"127.0.0.1", good_, "Wine refuses certificates for an IP address (12157)"},
      {"localhost", new_, "Wine's client speaks TLS 1.2 at the most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.peer->port()));
    if (c.not_under_wine != nullptr && under_wine()) {
      std::cout << "[ NOTE     ] " << c.not_under_wine << ": not tried\n";
      // A skip would end the whole test; moving on leaves the other rows to run.
      continue;
    }
    const auto attempt = upgrade(api_, wss(c.host, c.peer));
    ASSERT_EQ(attempt->failed_step, Step::None) << attempt->code;
    ASSERT_EQ(send_text(api_, attempt->websocket, "secret"), 0u);
    const Received received = receive(api_, attempt->websocket);
    ASSERT_EQ(received.code, 0u);
    EXPECT_EQ(received.piece, (Piece{"secret", kText}));
    api_.WinHttpWebSocketClose(attempt->websocket, pw::WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
  }
}

TEST_F(WinHttpTls, RefusesAWrongNameAndAnUntrustedCertificate) {
  // The first certificate fails on its name and the second on its issuer. Both end in the same
  // code, so a caller cannot tell from it which of the two was wrong.
  for (const TestPeer* peer : {wrong_name_, self_signed_}) {
    SCOPED_TRACE(peer->port());
    const auto attempt = upgrade(api_, wss("localhost", peer));
    expect_secure_failure(*attempt);
  }
}

// A channel that cannot be agreed, here for want of a protocol version in common, is an error of
// the secure channel, not a certificate problem. Our client speaks TLS 1.2 and 1.3, so the peer
// that stops at 1.1 has none in common with it; Wine's client stops at 1.2, so the peer that
// starts at 1.3 has none in common with that one (the 1.1 peer it accepts).
TEST_F(WinHttpTls, TellsAFailedChannelFromACertificateProblem) {
  const auto attempt = upgrade(api_, wss("localhost", under_wine() ? new_ : old_));
  EXPECT_EQ(attempt->failed_step, Step::SendRequest);
  // The same step and code are expected under Wine, though with the other peer; a certificate that
  // is refused gives ERROR_WINHTTP_SECURE_FAILURE.
  EXPECT_EQ(attempt->code, pw::ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
}

TEST_F(WinHttpTls, RefusesACertificateOfACaThatIsNotTrusted) {
  if (under_wine()) GTEST_SKIP() << "the trust bundle under Wine is fixed for the whole run";
  // From here on the bundle holds the self-signed certificate in place of the test CA. The peer is
  // the one that other tests connect to without trouble, so the change of trust alone must cause
  // the refusal.
  use_trust_bundle(*ca_dir_ + "/selfsigned.pem");
  const auto attempt = upgrade(api_, wss("localhost", good_));
  expect_secure_failure(*attempt);
}

}  // namespace
}  // namespace winhttp_test
