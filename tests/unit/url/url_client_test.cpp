// What the WebSocket client takes from the URL parser: scheme, host, explicit port, path onwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "pushconnection/url/url.h"

namespace {

// Parses each input with url::parse and compares the parts a WebSocket client needs to connect and
// send its request. Each row of the table is one case, and a separate test holds texts that must
// not parse. An empty port stands for the scheme's default, so the client has to supply that
// number itself.
struct ClientCase {
  std::string input;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path_and_after;
};

// GoogleTest finds this by its name and prints the input for a failing case instead of the
// struct's raw bytes.
void PrintTo(const ClientCase& test, std::ostream* out) { *out << test.input; }

class UrlClientTest : public testing::TestWithParam<ClientCase> {};

TEST_P(UrlClientTest, YieldsWhatTheClientUses) {
  const ClientCase& expected = GetParam();
  const auto parsed = url::parse(expected.input);
  ASSERT_TRUE(parsed.has_value()) << expected.input;
  EXPECT_EQ(parsed->scheme, expected.scheme);
  EXPECT_EQ(parsed->host, std::optional<std::string>(expected.host));
  EXPECT_EQ(parsed->port, expected.port);
  EXPECT_EQ(parsed->path_and_after(), expected.path_and_after);
}

// A port is dropped only if it is the default of its own scheme: 80 goes for ws but stays for wss,
// and 443 the other way round. "0443" is read as 443 and dropped too. "/a/../b?#" becomes "/b?#",
// keeping the empty query and fragment marks.
INSTANTIATE_TEST_SUITE_P(Cases, UrlClientTest,
                         testing::Values(ClientCase{"WSS://example/", "wss", "example", std::nullopt, "/"},
                                         ClientCase{"wss://example:8443/ws?x=1#top", "wss", "example", 8443,
                                                    "/ws?x=1#top"},
                                         ClientCase{"ws://example:80/", "ws", "example", std::nullopt, "/"},
                                         ClientCase{"ws://example:443/", "ws", "example", 443, "/"},
                                         ClientCase{"wss://example:80/", "wss", "example", 80, "/"},
                                         ClientCase{"wss://example", "wss", "example", std::nullopt, "/"},
                                         ClientCase{"wss://user:pw@Push.Example.COM:0443/a/../b?#", "wss",
                                                    "push.example.com", std::nullopt, "/b?#"},
                                         ClientCase{"  ws://ex\tample/\n  ", "ws", "example", std::nullopt, "/"},
                                         ClientCase{"https://x/", "https", "x", std::nullopt, "/"}));

// 65536 is one more than a 16-bit port can hold.
TEST(UrlClientTest, TextThatIsNoUrlFails) {
  for (const char* input : {"not a url", "", "wss://", "wss://example:65536/", "wss://exa mple/", "ws://[::1/"}) {
    EXPECT_FALSE(url::parse(input).has_value()) << input;
  }
}

}  // namespace
