// Runs every case of the WHATWG URL Standard's urltestdata.json through the parser.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "conformance_data.h"
#include "known_differences.h"
#include "pushconnection/url/url.h"

namespace {

namespace json = boost::json;

// Loads urltestdata.json and puts each object in it through check_case, which parses the input,
// against its base if it has one, and describes every mismatch in a string. An empty string is a
// pass; another result counts as a known difference if the platform's list has the input, and is
// otherwise a test failure. text_of reads the members and gives an empty string for one that is
// absent or not a string, so callers that must tell these apart check for the member first.
std::string text_of(const json::object& test, const char* key) {
  const json::value* value = test.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Compares one case; the result names every difference, or is empty when the case passes.
std::string check_case(const json::object& test) {
  const std::string input = text_of(test, "input");
  std::optional<url::Url> base;
  bool base_failed = false;
  // A base that is null or absent leaves `base` empty, and the input is then parsed on its own.
  if (const json::value* base_text = test.if_contains("base"); base_text != nullptr && base_text->is_string()) {
    auto parsed_base = url::parse(std::string(base_text->get_string()));
    if (parsed_base) {
      base = *parsed_base;
    } else {
      base_failed = true;  // the URL constructor throws for such a base too
    }
  }
  // A bad base is turned into a failed parse, so the checks below treat it like a bad input. The
  // pointer refers to the local `base`, which outlives the call.
  const auto parsed = base_failed ? std::expected<url::Url, url::ParseFailure>(std::unexpected(url::ParseFailure{}))
                                  : url::parse(input, base ? &*base : nullptr);
  std::ostringstream out;
  const json::value* failure = test.if_contains("failure");
  // Cases that must fail are settled here, before the parsed URL is used for the comparisons.
  if (failure != nullptr && failure->is_bool() && failure->get_bool()) {
    if (parsed) out << "parsed as " << parsed->href() << " but should fail";
    return out.str();
  }
  if (!parsed) return "failed to parse";
  const std::pair<const char*, std::string> components[] = {
      {"href", parsed->href()},         {"origin", parsed->origin()},   {"protocol", parsed->protocol()},
      {"username", parsed->username},   {"password", parsed->password}, {"host", parsed->host_and_port()},
      {"hostname", parsed->hostname()}, {"port", parsed->port_text()},  {"pathname", parsed->pathname()},
      {"search", parsed->search()},     {"hash", parsed->hash()},
  };
  for (const auto& [key, actual] : components) {
    // Only members the case lists are compared; without this, text_of would give an empty
    // expectation for an absent one, and a URL with an origin, say, would seem wrong.
    if (!test.contains(key)) continue;
    const std::string expected = text_of(test, key);
    // Differences are collected, not returned at the first, so one message shows all the parts
    // that are off.
    if (actual != expected) out << key << " is \"" << actual << "\", expected \"" << expected << "\"; ";
  }
  // A serialized URL parses back to itself.
  const auto reparsed = url::parse(parsed->href());
  // Parsed without a base, since a serialized URL is absolute.
  if (!reparsed || reparsed->href() != parsed->href()) out << "href does not parse back to itself; ";
  return out.str();
}

TEST(UrlConformanceTest, UrlTestData) {
  const std::optional<json::value> data = url_test::load_conformance_file("urltestdata.json");
  if (!data) GTEST_SKIP() << "urltestdata.json not found; set WENDREL_CONFORMANCE_DIR";
  int total = 0;
  int passed = 0;
  int known_failed = 0;
  for (const json::value& entry : data->as_array()) {
    if (!entry.is_object()) continue;  // comments
    const json::object& test = entry.as_object();
    ++total;
    const std::string mismatch = check_case(test);
    if (mismatch.empty()) {
      // Counted before the known differences are asked, so a listed case that passes is not
      // reported as failing.
      ++passed;
    } else if (url_test::is_known_difference(text_of(test, "input"))) {
      ++known_failed;
    } else {
      ADD_FAILURE() << "input \"" << text_of(test, "input") << "\" base \"" << text_of(test, "base")
                    << "\": " << mismatch;
    }
  }
  std::cout << "urltestdata.json: " << total << " cases, " << passed << " pass, " << known_failed
            << " known differences of this platform fail\n";
  // A file whose entries are all comments would otherwise pass with nothing tested.
  EXPECT_GT(total, 0);
}

}  // namespace
