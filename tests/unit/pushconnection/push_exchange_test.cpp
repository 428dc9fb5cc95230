// wait_for_notification against the recording WinHTTP stand-in: printed lines, uaid updates,
// outcomes, and that the connection is closed on every path.
#include "pushconnection/push_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console_text.h"
#include "fake_winhttp.h"
#include "pushconnection/push_message.h"
#include "support/recorded_lines.h"

namespace pushconnection {
namespace {

using fakes::close_frame;
using fakes::FakeWinHttp;
using fakes::Frame;
using fakes::text_frame;
using Kind = PushConnectionError::Kind;
using Lines = std::vector<std::string>;

// The exchange's lines and the IDs it reported: what the callback prints goes to the same sink,
// between the exchange's own lines.
class Recorder {
 public:
  [[nodiscard]] pushconnection::UserAgentIdReceived callback() {
    return [this](std::string_view received_id, platform::LineSink& sink) {
      updates.emplace_back(received_id);
      sink.print_error_line("reported " + common::escape_control_characters(received_id));
    };
  }
  test_support::RecordedLines lines;
  Lines updates;
};
constexpr std::string_view kUrl = "wss://push.example.com/";
// The ID the exchange is started with. Replies that repeat it and replies that carry another one,
// such as V-2, are both expected to reach the callback.
constexpr std::string_view kSent = "U-0001";
constexpr std::string_view kNotification = R"({"messageType":"notification"})";

// The uaid is pasted in without escaping, so callers have to pass text that is already valid
// inside a JSON string.
std::string hello_reply(std::string_view uaid) {
  return R"({"messageType":"hello","uaid":")" + std::string(uaid) + R"(","status":200})";
}

// The end of the call log for a connection that got past the connect sequence, in order. The close
// frame needs the websocket handle, so it precedes the handle closes, which then run from the
// websocket back to the session.
const Lines kCloseCalls = {
    "WinHttpWebSocketClose(websocket, 1000, null, 0)",
    "WinHttpCloseHandle(websocket)",
    "WinHttpCloseHandle(connection)",
    "WinHttpCloseHandle(session)",
};

// Calls of the connect sequence with the request closed: WinHttpOpen to WinHttpCloseHandle(request).
constexpr std::size_t kConnectOperations = 8;

// One scripted conversation and everything it should leave behind. The last two members have
// defaults, so most cases omit them; since the initializers are positional, a case that sets
// failing_call has to spell out url as well.
struct ExchangeCase {
  std::string name;
  std::vector<Frame> frames;
  // True means a notification arrived, false that the peer closed first; an error carries its kind
  // and, for WinHTTP failures, the error code.
  std::expected<bool, PushConnectionError> outcome;
  Lines lines;
  Lines updates;
  std::string url = std::string(kUrl);
  // Calls are counted from 1, so 2 is the connect call and kConnectOperations + 1, that is 9, is
  // the first call after the connect sequence, the sending of the hello.
  std::size_t failing_call = 0;  // 0: none
};

// Shown by its name in test listings.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, LinesUpdatesAndOutcome) {
  const ExchangeCase& c = GetParam();
  FakeWinHttp api;
  api.script(c.frames);
  if (c.failing_call != 0) api.fail_call(c.failing_call, 12029);
  Recorder recorder;

  // The callback writes to the same sink the exchange prints to, so comparing one list also checks
  // the order in which both print.
  const auto outcome = wait_for_notification(c.url, kSent, recorder.callback(), recorder.lines, api);

  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(recorder.lines.lines(), c.lines);
  EXPECT_EQ(recorder.updates, c.updates);
  // A leftover frame would mean the exchange stopped reading too early, even if its outcome
  // happened to match.
  EXPECT_EQ(api.frames_left(), 0u);
  EXPECT_TRUE(api.open_handles().empty());
  const Lines& calls = api.calls();
  // Cases that fail on the URL or during connecting record no more than the connect sequence, so
  // they have no closing calls to compare.
  if (calls.size() > kConnectOperations) {
    // Connected: the hello went out first, and the close frame and handle closes came last.
    ASSERT_GE(calls.size(), kConnectOperations + kCloseCalls.size());
    // The assertion above guarantees at least 8 + 4 = 12 entries, which keeps the iterator
    // arithmetic inside the vector. Cases that fail in sending or receiving are held to the same
    // closing calls as those that end normally.
    EXPECT_EQ(Lines(calls.end() - static_cast<std::ptrdiff_t>(kCloseCalls.size()), calls.end()), kCloseCalls);
    EXPECT_EQ(std::ranges::count(calls, kCloseCalls.front()), 1);
  }
  // Bytes of UTF-8 sequences are 0x80 or more after the cast and pass; what fails is a raw byte
  // below 0x20, such as a line feed or ESC that was printed unescaped.
  for (const std::string& line : recorder.lines.lines()) {
    for (const char ch : line) EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << line;
  }
}

std::string message(std::string_view text) { return "Message: " + std::string(text); }

// The third member makes the receive call fail with that code instead of delivering data, and the
// receive_error case expects the same 12030 back in its error.
const auto receive_error = Frame{"", platform::winhttp::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, 12030};

// The expected lines also pin down the order of steps. A bad URL, a bad scheme and a failed
// connect stop after Connecting, whereas send_failure shows Connected, as that line comes before
// the hello is sent. Invalid UTF-8 ends the exchange before a Message line is printed. An unknown
// message is printed twice, once as received and once as unknown, and reading goes on. Two
// identical replies produce two updates, so the callback is not limited to changed IDs.
INSTANTIATE_TEST_SUITE_P(
    Cases, Exchange,
    ::testing::Values(
        ExchangeCase{"notification_after_same_uaid",
                     {text_frame(hello_reply(kSent)), text_frame(std::string(kNotification))},
                     true,
                     {"Connecting", "Connected", message(hello_reply(kSent)), "Got uaid: U-0001",
                      "stderr: reported U-0001", message(kNotification)},
                     {"U-0001"}},
        ExchangeCase{"close_first", {close_frame()}, false, {"Connecting", "Connected"}, {}},
        ExchangeCase{
            "unknown_messages_then_close",
            {text_frame("null"), text_frame(R"({"messageType":"hello","uaid":5})"), text_frame(""), close_frame()},
            false,
            {"Connecting", "Connected", "Message: null", "Got unknown message: null",
             R"(Message: {"messageType":"hello","uaid":5})", R"(Got unknown message: {"messageType":"hello","uaid":5})",
             "Message: ", "Got unknown message: "},
            {}},
        ExchangeCase{"two_replies_with_another_uaid",
                     {text_frame(hello_reply("V-2")), text_frame(hello_reply("V-2")), close_frame()},
                     false,
                     {"Connecting", "Connected", message(hello_reply("V-2")), "Got uaid: V-2", "stderr: reported V-2",
                      message(hello_reply("V-2")), "Got uaid: V-2", "stderr: reported V-2"},
                     {"V-2", "V-2"}},
        ExchangeCase{
            "receive_error",
            {text_frame(hello_reply(kSent)), receive_error},
            std::unexpected(PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 12030}),
            {"Connecting", "Connected", message(hello_reply(kSent)), "Got uaid: U-0001", "stderr: reported U-0001"},
            {"U-0001"}},
        ExchangeCase{"invalid_utf8",
                     {text_frame("{\"messageType\":\"notification\xFF\"}")},
                     std::unexpected(PushConnectionError{Kind::InvalidUtf8}),
                     {"Connecting", "Connected"},
                     {}},
        ExchangeCase{"control_characters_are_escaped",
                     {text_frame("{\"messageType\":\"hello\",\"uaid\":\"a\\nb\\u001b\"}"), text_frame("bad\n\x1b[2J\r"),
                      close_frame()},
                     false,
                     {"Connecting", "Connected", R"(Message: {"messageType":"hello","uaid":"a\nb\u001b"})",
                      R"(Got uaid: a\nb\u001b)", R"(stderr: reported a\nb\u001b)", R"(Message: bad\n\u001b[2J\r)",
                      R"(Got unknown message: bad\n\u001b[2J\r)"},
                     {"a\nb\x1b"}},
        ExchangeCase{
            "invalid_url", {}, std::unexpected(PushConnectionError{Kind::InvalidUrl}), {"Connecting"}, {}, "no url"},
        ExchangeCase{"invalid_scheme",
                     {},
                     std::unexpected(PushConnectionError{Kind::InvalidScheme}),
                     {"Connecting"},
                     {},
                     "https://push.example.com/"},
        ExchangeCase{"connect_failure",
                     {},
                     std::unexpected(PushConnectionError{Kind::WinHttpConnectFailed, 12029}),
                     {"Connecting"},
                     {},
                     std::string(kUrl),
                     2},
        ExchangeCase{"send_failure",
                     {},
                     std::unexpected(PushConnectionError{Kind::WinHttpWebSocketSendFailed, 12029}),
                     {"Connecting", "Connected"},
                     {},
                     std::string(kUrl),
                     kConnectOperations + 1}),
    [](const ::testing::TestParamInfo<ExchangeCase>& case_info) { return case_info.param.name; });

// A message past the ceiling ends the exchange as a receive failure with code 8, shows nothing of
// the message, and leaves nothing open; the close frame is left out, as the peer is still sending.
TEST(ExchangeCeiling, AMessagePast16MiBEndsTheExchange) {
  FakeWinHttp api;
  // 2048 pieces of 8192 bytes are 16,777,216 bytes, exactly 16 MiB, so the 2049th piece is the
  // first to pass the ceiling.
  const std::string piece(8192, 'a');
  std::vector<Frame> frames{text_frame(hello_reply(kSent))};
  frames.insert(frames.end(), 2049, Frame{piece, platform::winhttp::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE});
  // This frame would complete the fragmented message. It has to stay unread, which is the one
  // frame left that is checked below.
  frames.push_back(text_frame(std::string(kNotification)));
  api.script(frames);
  Recorder recorder;
  EXPECT_EQ(wait_for_notification(kUrl, kSent, recorder.callback(), recorder.lines, api),
            std::unexpected(PushConnectionError{Kind::WinHttpWebSocketReceiveFailed, 8}));
  EXPECT_EQ(recorder.lines.lines(), (Lines{"Connecting", "Connected", message(hello_reply(kSent)), "Got uaid: U-0001",
                                           "stderr: reported U-0001"}));
  EXPECT_EQ(api.frames_left(), 1u);
  EXPECT_TRUE(api.open_handles().empty());
  EXPECT_EQ(std::ranges::count(api.calls(), kCloseCalls.front()), 0);
}

TEST(ExchangeHello, SendsExactlyTheHelloAndNothingElse) {
  for (const std::string uaid : {"U-0001", "ends-in-backslash\\"}) {
    FakeWinHttp api;
    // The reply with another ID and the unknown ping are there to show that neither provokes a
    // second send; the notification then ends the exchange.
    api.script({text_frame(hello_reply("x")), text_frame(R"({"messageType":"ping"})"),
                text_frame(std::string(kNotification))});
    Recorder recorder;
    ASSERT_EQ(wait_for_notification(kUrl, uaid, recorder.callback(), recorder.lines, api), true);
    EXPECT_EQ(api.sent(), Lines{build_hello(uaid)});
  }
  // Byte for byte: head, uaid, tail, no line break.
  FakeWinHttp api;
  api.script({close_frame()});
  Recorder recorder;
  ASSERT_EQ(wait_for_notification(kUrl, kSent, recorder.callback(), recorder.lines, api), false);
  // Here the expected text is spelled out instead of taken from build_hello, so a change to that
  // function cannot alter both sides of the comparison at once.
  EXPECT_EQ(api.sent(), Lines{R"({"messageType":"hello","broadcasts":{},"use_webpush":true,"uaid":"U-0001"})"});
}

}  // namespace
}  // namespace pushconnection
