// The host parser, path handling and relative resolution, for a few telling cases each.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "pushconnection/url/url.h"

namespace {

struct HrefCase {
  std::string input;
  std::optional<std::string> base;
  std::optional<std::string> href;  // nullopt: parsing fails
};

void PrintTo(const HrefCase& test, std::ostream* out) { *out << test.input; }

class UrlHrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(UrlHrefTest, SerializesAsTheStandardDoes) {
  const HrefCase& expected = GetParam();
  std::optional<url::Url> base;
  if (expected.base) {
    auto parsed_base = url::parse(*expected.base);
    ASSERT_TRUE(parsed_base.has_value()) << *expected.base;
    base = *parsed_base;
  }
  const auto parsed = url::parse(expected.input, base ? &*base : nullptr);
  if (!expected.href) {
    EXPECT_FALSE(parsed.has_value()) << expected.input << " gave " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << expected.input;
  EXPECT_EQ(parsed->href(), *expected.href);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UrlHrefTest,
    testing::Values(
        HrefCase{"http://0x7f.1/", {}, "http://127.0.0.1/"}, HrefCase{"http://017700000001/", {}, "http://127.0.0.1/"},
        HrefCase{"http://4294967295/", {}, "http://255.255.255.255/"}, HrefCase{"http://4294967296/", {}, {}},
        HrefCase{"http://1.2.3.4.5/", {}, {}}, HrefCase{"http://1.2.3.08/", {}, {}}, HrefCase{"http://foo.09/", {}, {}},
        HrefCase{"http://[::ffff:192.168.0.1]/", {}, "http://[::ffff:c0a8:1]/"},
        HrefCase{"http://[1:0:0:2:0:0:0:3]/", {}, "http://[1:0:0:2::3]/"},
        HrefCase{"http://[0:0:0:0:0:0:0:1]/", {}, "http://[::1]/"}, HrefCase{"http://[1:2:3:4:5:6:7:8:9]/", {}, {}},
        HrefCase{"http://[::1.2.3]/", {}, {}}, HrefCase{"http://EXAMPLE.com./", {}, "http://example.com./"},
        HrefCase{"http://ex%61mple/", {}, "http://example/"}, HrefCase{"http://ex%25ample/", {}, {}},
        HrefCase{"http://b\xC3\xBC"
                 "cher.de/",
                 {},
                 "http://xn--bcher-kva.de/"},
        HrefCase{"sc://%41/", {}, "sc://%41/"}, HrefCase{"sc://a\xC3\xA9/", {}, "sc://a%C3%A9/"},
        HrefCase{"sc://a<b/", {}, {}}));

INSTANTIATE_TEST_SUITE_P(
    Paths, UrlHrefTest,
    testing::Values(HrefCase{"http://x/a/%2e%2E/b/./c", {}, "http://x/b/c"},
                    HrefCase{"file:///C|/a/../../b", {}, "file:///C:/b"},
                    HrefCase{"file://localhost/etc", {}, "file:///etc"},
                    HrefCase{"../c?d#e", "http://x/a/b?q", "http://x/c?d#e"},
                    HrefCase{"#f", "sc:opaque?q", "sc:opaque?q#f"}, HrefCase{"x", "sc:opaque", {}},
                    HrefCase{"//other\\p", "https://x/a", "https://other/p"},
                    HrefCase{"web+demo:/.//not-a-host/", {}, "web+demo:/.//not-a-host/"},
                    HrefCase{"http://x/ \"<>`{}^?'\"#`", {}, "http://x/%20%22%3C%3E%60%7B%7D%5E?%27%22#%60"},
                    HrefCase{"sc://x/?'", {}, "sc://x/?'"}, HrefCase{"https://x/?'", {}, "https://x/?%27"},
                    HrefCase{"http://u@s:p@w@x/", {}, "http://u%40s:p%40w@x/"}));

}  // namespace
