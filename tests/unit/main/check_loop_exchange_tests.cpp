// The cycle's push exchange composed with the rewrite of a real prefs.js: every line of both, in
// the order printed, recorded through the one sink the exchange is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_winhttp.h"
#include "main/check_loop.h"
#include "support/recorded_lines.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using pushconnection::fakes::close_frame;
using pushconnection::fakes::FakeWinHttp;
using pushconnection::fakes::text_frame;
using Lines = std::vector<std::string>;

// Runs exchange_for_profile against a scripted WinHTTP fake and a real prefs.js in a temporary
// directory. The reply builders supply the server's frames, run() plays them and returns the
// recorded lines, and the tests compare those lines and then the file. The order of lines matters
// as much as their text, since the connection and the rewrite report through the same sink.
std::string hello_reply(std::string_view uaid) {
  return R"({"messageType":"hello","uaid":")" + std::string(uaid) + R"(","status":200})";
}
constexpr std::string_view kNotification = R"({"messageType":"notification"})";
const std::string kUrl = "wss://push.example.com/";

class ExchangeForProfile : public testing::Test {
 protected:
  void write_prefs(std::string_view content) const {
    std::ofstream(dir_ / "prefs.js", std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  [[nodiscard]] std::string read_prefs() const {
    std::ifstream in(dir_ / "prefs.js", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The ID sent is "U-old" in every run, whatever prefs.js holds, so replies have to be chosen
  // relative to it. The outcome is checked here and the lines are left to the caller.
  [[nodiscard]] Lines run(std::vector<pushconnection::fakes::Frame> frames,
                          std::expected<bool, pushconnection::PushConnectionError> outcome) const {
    FakeWinHttp api;
    api.script(std::move(frames));
    test_support::RecordedLines recorded;
    EXPECT_EQ(wendrel::exchange_for_profile({kUrl, "U-old"}, dir_, recorded, api), outcome);
    // Handles must be closed by the time the exchange returns, whether it ended on a notification
    // or a close frame.
    EXPECT_TRUE(api.open_handles().empty());
    return recorded.lines();
  }

  test_support::TemporaryDirectory directory_{"wendrel-exchange"};
  const fs::path& dir_ = directory_.path();
};

TEST_F(ExchangeForProfile, ANewIdIsWrittenAndEveryReplyIsComparedWithTheIdSent) {
  write_prefs("user_pref(\"a\", 1);\nuser_pref(\"dom.push.userAgentID\", \"U-old\");\n");
  // The first reply repeats the sent ID and asks for no update. The third asks for "U-old ->
  // V-new" again although the file already holds V-new, because the comparison is with the ID sent
  // and not the last one received.
  const Lines lines = run({text_frame(hello_reply("U-old")), text_frame(hello_reply("V-new")),
                           text_frame(hello_reply("V-new")), text_frame(std::string(kNotification))},
                          true);
  EXPECT_EQ(lines, (Lines{"Connecting", "Connected", "Message: " + hello_reply("U-old"), "Got uaid: U-old",
                          "Message: " + hello_reply("V-new"), "Got uaid: V-new", "Need to update U-old -> V-new",
                          "Message: " + hello_reply("V-new"), "Got uaid: V-new", "Need to update U-old -> V-new",
                          "Message: " + std::string(kNotification)}));
  // Only the ID's line changes; the other preference and the line order survive the rewrite.
  EXPECT_EQ(read_prefs(), "user_pref(\"a\", 1);\nuser_pref(\"dom.push.userAgentID\", \"V-new\");\n");
}

TEST_F(ExchangeForProfile, TheRewritesOwnLinesComeThroughTheSameSinkInTheirPlace) {
  // An ID line that cannot be changed is reported and copied unchanged.
  const std::string odd_line = R"(user_pref("dom.push.userAgentID", "U-old"); // "note")";
  write_prefs(odd_line + "\n");
  // The close frame ends the exchange with false, where a notification ends it with true.
  Lines lines = run({text_frame(hello_reply("V-new")), close_frame()}, false);
  // The "stderr: " prefix marks lines sent to the error side of the sink, so one list shows both
  // kinds in their order.
  EXPECT_EQ(lines, (Lines{"Connecting", "Connected", "Message: " + hello_reply("V-new"), "Got uaid: V-new",
                          "Need to update U-old -> V-new", "stderr: Invalid line for modification: " + odd_line}));
  EXPECT_EQ(read_prefs(), odd_line + "\n");

  // prefs.js gone between the read and the reply: the rewrite fails and listening goes on.
  fs::remove(dir_ / "prefs.js");
  // A true outcome proves that the failed rewrite did not end the exchange, as the notification
  // comes after it.
  lines = run({text_frame(hello_reply("V-new")), text_frame(std::string(kNotification))}, true);
  // Asserted, not expected, because the checks below index up to lines[6].
  ASSERT_EQ(lines.size(), 7u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[4], "Need to update U-old -> V-new");
  // Only the prefix is compared; what follows is the reason for the failure, whose wording can
  // differ by platform.
  EXPECT_TRUE(lines[5].starts_with("stderr: Error rewriting preferences file: ")) << lines[5];
  EXPECT_EQ(lines[6], "Message: " + std::string(kNotification));
  // A failed rewrite must not leave a new prefs.js behind.
  EXPECT_FALSE(fs::exists(dir_ / "prefs.js"));
}

}  // namespace
