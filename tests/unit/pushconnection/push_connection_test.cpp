// PushConnection against the recording WinHTTP stand-in: call arguments, what each failure
// closes and in which order, message assembly, send checks and close.
#include "pushconnection/push_connection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fake_winhttp.h"
#include "pushconnection/url/url.h"

namespace pushconnection {
namespace {

using fakes::FakeWinHttp;
using fakes::Frame;
using Kind = PushConnectionError::Kind;
namespace wh = platform::winhttp;

using Lines = std::vector<std::string>;

constexpr std::string_view kOpenCall = R"(WinHttpOpen("Corvane background notification", 4, null, null, 0))";

// The calls of a successful connect to `host`:`port` asking for `object_name`.
Lines connect_calls(std::string_view host, int port, std::string_view object_name, bool secure) {
  return {
      std::string(kOpenCall),
      "WinHttpConnect(session, \"" + std::string(host) + "\", " + std::to_string(port) + ", 0)",
      "WinHttpOpenRequest(connection, \"GET\", \"" + std::string(object_name) + "\", null, null, null, " +
          (secure ? "0x800000)" : "0x0)"),
      "WinHttpSetOption(request, 114, null, 0)",
      "WinHttpSendRequest(request, null, 0, null, 0, 0, 0)",
      "WinHttpReceiveResponse(request, null)",
      "WinHttpWebSocketCompleteUpgrade(request, 0)",
      "WinHttpCloseHandle(request)",
  };
}

const Lines kCloseCalls = {
    "WinHttpWebSocketClose(websocket, 1000, null, 0)",
    "WinHttpCloseHandle(websocket)",
    "WinHttpCloseHandle(connection)",
    "WinHttpCloseHandle(session)",
};

struct UrlCase {
  std::string url;
  std::string host;
  int port;
  bool secure;
  std::string object_name;
};

// Shown by its url in test listings.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.url); }

class ConnectArguments : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ConnectArguments, PassesHostPortFlagAndObjectName) {
  const UrlCase& c = GetParam();
  FakeWinHttp api;
  {
    auto connection = PushConnection::connect(c.url, api);
    ASSERT_TRUE(connection.has_value()) << display_text(connection.error());
    EXPECT_EQ(api.calls(), connect_calls(c.host, c.port, c.object_name, c.secure));
    EXPECT_EQ(api.open_handles(), (Lines{"session", "connection", "websocket"}));
    connection->close();
  }
  EXPECT_TRUE(api.open_handles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    UrlCases, ConnectArguments,
    ::testing::Values(UrlCase{"WSS://example/", "example", 443, true, "/"},
                      UrlCase{"wss://example:8443/ws?x=1#top", "example", 8443, true, "/ws?x=1#top"},
                      UrlCase{"ws://example/", "example", 80, false, "/"},
                      UrlCase{"ws://example:443/", "example", 443, false, "/"},
                      UrlCase{"wss://example:80/", "example", 80, true, "/"},
                      UrlCase{"wss://example:443/", "example", 443, true, "/"},
                      UrlCase{"ws://example:80/", "example", 80, false, "/"},
                      UrlCase{"ws://example", "example", 80, false, "/"},
                      UrlCase{"ws://example/ws?x=1", "example", 80, false, "/ws?x=1"},
                      UrlCase{"wss://user:secret@push.example.com/", "push.example.com", 443, true, "/"},
                      UrlCase{"ws://[::1]:9000/a", "[::1]", 9000, false, "/a"},
                      UrlCase{"ws://127.0.0.1:8080/", "127.0.0.1", 8080, false, "/"}));

struct FailureCase {
  std::size_t failing_call;  // 1-based position in the connect sequence
  Kind kind;
  Lines closes;
};

// Shown by its failing_call in test listings.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.failing_call); }

class ConnectFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConnectFailure, ClosesWhatWasOpenedNewestFirstAndKeepsTheCode) {
  const FailureCase& c = GetParam();
  const auto code = static_cast<std::uint32_t>(12000 + c.failing_call);
  FakeWinHttp api;
  wh::FailureCause cause;
  cause.status_line = "cause of " + std::to_string(code);
  api.fail_call(c.failing_call, code, cause);

  const auto connection = PushConnection::connect("wss://example/", api);

  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), (PushConnectionError{c.kind, code}));
  // The calls on the request handle tell their cause, asked before the handle closes; the
  // calls that give no handle have none to tell.
  const bool on_request = c.failing_call >= 4;
  ASSERT_EQ(connection.error().cause.has_value(), on_request);
  if (on_request) {
    EXPECT_EQ(connection.error().cause->status_line, cause.status_line);
  }
  EXPECT_EQ(api.closes(), c.closes);
  EXPECT_TRUE(api.open_handles().empty());
  // The last error is read right after the failing call, before anything is closed.
  const Lines& calls = api.calls();
  ASSERT_GT(calls.size(), c.failing_call);
  EXPECT_EQ(calls[c.failing_call], "GetLastError()");
  EXPECT_EQ(calls.size(), c.failing_call + 1 + c.closes.size());
}

const Lines kRequestConnectionSession = {"WinHttpCloseHandle(request)", "WinHttpCloseHandle(connection)",
                                         "WinHttpCloseHandle(session)"};

INSTANTIATE_TEST_SUITE_P(
    EachStep, ConnectFailure,
    ::testing::Values(FailureCase{1, Kind::WinHttpOpenFailed, {}},
                      FailureCase{2, Kind::WinHttpConnectFailed, {"WinHttpCloseHandle(session)"}},
                      FailureCase{3,
                                  Kind::WinHttpOpenRequestFailed,
                                  {"WinHttpCloseHandle(connection)", "WinHttpCloseHandle(session)"}},
                      FailureCase{4, Kind::WinHttpSetOptionFailed, kRequestConnectionSession},
                      FailureCase{5, Kind::WinHttpSendRequestFailed, kRequestConnectionSession},
                      FailureCase{6, Kind::WinHttpReceiveResponseFailed, kRequestConnectionSession},
                      FailureCase{7, Kind::WinHttpWebSocketCompleteUpgradeFailed, kRequestConnectionSession}));

TEST(Connect, NoHostnameClosesTheSession) {
  url::Url without_host;
  without_host.scheme = "ws";
  FakeWinHttp api;
  const auto connection = PushConnection::connect(without_host, api);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), PushConnectionError{Kind::NoHostname});
  EXPECT_EQ(api.calls(), (Lines{std::string(kOpenCall), "WinHttpCloseHandle(session)"}));
}

struct RefusedCase {
  std::string url;
  Kind kind;
};

// Shown by its url in test listings.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.url); }

class ConnectRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ConnectRefused, OpensNothing) {
  FakeWinHttp api;
  const auto connection = PushConnection::connect(GetParam().url, api);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error(), PushConnectionError{GetParam().kind});
  EXPECT_TRUE(api.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ConnectRefused,
    ::testing::Values(RefusedCase{"https://example/", Kind::InvalidScheme},
                      RefusedCase{"http://example/", Kind::InvalidScheme},
                      RefusedCase{"wsx://example/", Kind::InvalidScheme},
                      RefusedCase{"file:///tmp/x", Kind::InvalidScheme}, RefusedCase{"not a url", Kind::InvalidUrl},
                      RefusedCase{"", Kind::InvalidUrl}, RefusedCase{"example.com/ws", Kind::InvalidUrl},
                      RefusedCase{"wss://", Kind::InvalidUrl}, RefusedCase{"ws://exa mple/", Kind::InvalidUrl}));

// A connection on the fake, with the connect calls already checked and forgotten.
class Connected : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connected = PushConnection::connect("wss://example/", api);
    ASSERT_TRUE(connected.has_value());
    connection.emplace(std::move(*connected));
    calls_after_connect = api.calls().size();
  }

  // The calls made since the connect.
  Lines later_calls() const {
    return Lines(api.calls().begin() + static_cast<std::ptrdiff_t>(calls_after_connect), api.calls().end());
  }

  FakeWinHttp api;
  std::optional<PushConnection> connection;
  std::size_t calls_after_connect = 0;
};

std::string pattern(std::size_t size, char first) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + static_cast<char>(i % 26));
  return text;
}

TEST_F(Connected, JoinsFragmentsIntoOneText) {
  const std::string a = pattern(8192, 'a');
  const std::string b = pattern(8192, 'A');
  const std::string c = pattern(100, '0');
  api.script({{a, wh::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE},
              {b, wh::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE},
              {c, wh::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE}});
  const auto received = connection->receive();
  ASSERT_TRUE(received.has_value());
  ASSERT_TRUE(std::holds_alternative<std::string>(*received));
  const std::string& text = std::get<std::string>(*received);
  EXPECT_EQ(text.size(), 16484u);
  EXPECT_EQ(text, a + b + c);
  EXPECT_EQ(later_calls(), Lines(3, "WinHttpWebSocketReceive(websocket, 8192)"));
}

struct MessageCase {
  std::string name;
  std::vector<Frame> frames;
  std::variant<std::string, Closed, PushConnectionError> expected;
};

// Shown by its name in test listings.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

class ReceiveMessage : public Connected, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ReceiveMessage, YieldsTextClosedOrError) {
  api.script(GetParam().frames);
  const auto received = connection->receive();
  const auto& expected = GetParam().expected;
  if (const auto* error = std::get_if<PushConnectionError>(&expected)) {
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error(), *error) << display_text(received.error());
  } else if (std::holds_alternative<Closed>(expected)) {
    ASSERT_TRUE(received.has_value()) << display_text(received.error());
    EXPECT_TRUE(std::holds_alternative<Closed>(*received));
  } else {
    ASSERT_TRUE(received.has_value()) << display_text(received.error());
    ASSERT_TRUE(std::holds_alternative<std::string>(*received));
    EXPECT_EQ(std::get<std::string>(*received), std::get<std::string>(expected));
  }
  EXPECT_EQ(api.frames_left(), 0u);
  // A failed receive leaves the connection open for the caller to close.
  EXPECT_EQ(api.open_handles(), (Lines{"session", "connection", "websocket"}));
}

constexpr auto kBinary = wh::WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
constexpr auto kBinaryFragment = wh::WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE;
constexpr auto kText = wh::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE;
constexpr auto kTextFragment = wh::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
constexpr auto kClose = wh::WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;

INSTANTIATE_TEST_SUITE_P(
    Messages, ReceiveMessage,
    ::testing::Values(
        MessageCase{
            "text", {{R"({"messageType":"notification"})", kText}}, std::string(R"({"messageType":"notification"})")},
        MessageCase{"empty", {{"", kText}}, std::string()},
        MessageCase{"binary_valid_utf8", {{"caf\xC3\xA9", kBinary}}, std::string("caf\xC3\xA9")},
        MessageCase{"binary_fragments", {{"ab", kBinaryFragment}, {"cd", kBinary}}, std::string("abcd")},
        MessageCase{"character_split_between_fragments",
                    {{"\xF0\x9F", kTextFragment}, {"\xA6\x80", kText}},
                    std::string("\xF0\x9F\xA6\x80")},
        MessageCase{"binary_invalid_utf8", {{"\xFF\xFE", kBinary}}, PushConnectionError{Kind::InvalidUtf8}},
        MessageCase{"text_invalid_utf8", {{"a\xC3", kText}}, PushConnectionError{Kind::InvalidUtf8}},
        MessageCase{"encoded_surrogate", {{"\xED\xA0\x80", kText}}, PushConnectionError{Kind::InvalidUtf8}},
        MessageCase{"close", {{"", kClose}}, Closed{}},
        MessageCase{"close_after_two_fragments",
                    {{"ab", kTextFragment}, {"cd", kTextFragment}, {"\x03\xE8", kClose}},
                    Closed{}},
        MessageCase{
            "receive_error", {{"", kText, 12030}}, PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 12030}},
        MessageCase{"receive_error_after_a_fragment",
                    {{"ab", kTextFragment}, {"", kText, 12002}},
                    PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 12002}}),
    [](const ::testing::TestParamInfo<MessageCase>& case_info) { return case_info.param.name; });

// A message may hold 16 MiB. The piece that would take it past that ends the receive: nothing
// after it is read, and the handles are closed at once with no close frame, which a peer that
// keeps sending would never answer.
TEST(ReceiveCeiling, AMessageMayHold16MiBAndNoMore) {
  constexpr std::size_t kPieces = 2048;  // 2048 x 8192 bytes = 16 MiB
  const std::string piece = pattern(8192, 'a');
  struct Case {
    std::string name;
    std::uint32_t fragment_type;
    std::vector<Frame> tail;  // after 2047 full fragments
    std::optional<std::size_t> text_size;
    std::size_t frames_unread;
  };
  const Case cases[] = {
      {"exactly_16_MiB", kTextFragment, {{piece, kText}}, kPieces * 8192, 0},
      {"one_byte_more", kTextFragment, {{piece, kTextFragment}, {"a", kText}}, std::nullopt, 0},
      {"endless",
       kTextFragment,
       {{piece, kTextFragment}, {piece, kTextFragment}, {piece, kTextFragment}, {piece, kText}},
       std::nullopt,
       2},
      {"binary_one_byte_more", kBinaryFragment, {{piece, kBinaryFragment}, {"a", kBinary}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinHttp api;
    auto connection = PushConnection::connect("wss://example/", api);
    ASSERT_TRUE(connection.has_value());
    std::vector<Frame> frames(kPieces - 1, Frame{piece, c.fragment_type});
    frames.insert(frames.end(), c.tail.begin(), c.tail.end());
    api.script(std::move(frames));
    const auto received = connection->receive();
    EXPECT_EQ(api.frames_left(), c.frames_unread);
    if (c.text_size) {
      ASSERT_TRUE(received.has_value()) << display_text(received.error());
      EXPECT_EQ(std::get<std::string>(*received).size(), *c.text_size);
      EXPECT_EQ(api.open_handles(), (Lines{"session", "connection", "websocket"}));
      continue;
    }
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error(), (PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 8}));
    EXPECT_EQ(display_text(received.error()), "WinHttpWebSocketReceive failed with error code 8");
    EXPECT_EQ(api.closes(), (Lines{"WinHttpCloseHandle(request)", "WinHttpCloseHandle(websocket)",
                                   "WinHttpCloseHandle(connection)", "WinHttpCloseHandle(session)"}));
    // The owner's close finds nothing left to do.
    connection->close();
    EXPECT_EQ(api.closes().size(), 4u);
    EXPECT_TRUE(api.open_handles().empty());
  }
}

TEST_F(Connected, NothingOfADroppedMessageReachesTheNext) {
  api.script({{"ab", kTextFragment}, {"", kClose}, {"cd", kText}});
  const auto first = connection->receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<Closed>(*first));
  const auto second = connection->receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(std::get<std::string>(*second), "cd");
}

TEST_F(Connected, SendsOneUtf8Message) {
  ASSERT_TRUE(connection->send("hello").has_value());
  EXPECT_EQ(later_calls(), (Lines{"WinHttpWebSocketSend(websocket, 2, 5 bytes)"}));
  EXPECT_EQ(api.sent(), (Lines{"hello"}));
}

TEST_F(Connected, RefusesANulAndSendsNothing) {
  const auto sent = connection->send(std::string_view("ab\0cd", 5));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), PushConnectionError{Kind::UnexpectedNull});
  EXPECT_TRUE(later_calls().empty());
}

TEST_F(Connected, SendFailureCarriesTheResult) {
  wh::FailureCause cause;
  cause.step = wh::FailureCause::Step::Write;
  api.fail_call(calls_after_connect + 1, 12030, cause);
  const auto sent = connection->send("hello");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), (PushConnectionError{Kind::WinHttpWebSocketSendFailed, 12030}));
  ASSERT_TRUE(sent.error().cause.has_value());
  EXPECT_EQ(sent.error().cause->step, wh::FailureCause::Step::Write);
  EXPECT_EQ(api.open_handles(), (Lines{"session", "connection", "websocket"}));
}

TEST_F(Connected, ReceiveFailureCarriesItsCause) {
  wh::FailureCause cause;
  cause.step = wh::FailureCause::Step::Read;
  api.fail_call(calls_after_connect + 1, 12030, cause);
  const auto received = connection->receive();
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error(), (PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 12030}));
  ASSERT_TRUE(received.error().cause.has_value());
  EXPECT_EQ(received.error().cause->step, wh::FailureCause::Step::Read);
}

TEST_F(Connected, CloseSendsTheCloseFrameThenClosesNewestFirst) {
  connection->close();
  EXPECT_EQ(later_calls(), kCloseCalls);
  EXPECT_TRUE(api.open_handles().empty());
  connection->close();
  connection.reset();
  EXPECT_EQ(later_calls(), kCloseCalls);
}

TEST_F(Connected, DestructorClosesAConnectionLeftOpen) {
  connection.reset();
  EXPECT_EQ(later_calls(), kCloseCalls);
}

TEST_F(Connected, MovedFromConnectionClosesNothing) {
  {
    PushConnection moved(std::move(*connection));
    connection.reset();
    EXPECT_TRUE(later_calls().empty());
  }
  EXPECT_EQ(later_calls(), kCloseCalls);
}

TEST_F(Connected, SendAndReceiveAfterCloseHaveNoWebSocket) {
  connection->close();
  const auto sent = connection->send("x");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), PushConnectionError{Kind::NoWebsocket});
  const auto received = connection->receive();
  ASSERT_FALSE(received.has_value());
  EXPECT_EQ(received.error(), PushConnectionError{Kind::NoWebsocket});
  EXPECT_EQ(later_calls(), kCloseCalls);
}

}  // namespace
}  // namespace pushconnection
