// Runs every case of IdnaTestV2.json through the host parser, as https://<input>/x.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <iostream>
#include <optional>
#include <string>

#include "conformance_data.h"
#include "known_differences.h"
#include "pushconnection/url/url.h"

namespace {

namespace json = boost::json;

// The difference from the expected output, or empty when the case passes.
std::string check_case(const std::string& input, const json::value& output) {
  const auto parsed = url::parse("https://" + input + "/x");
  // A null output marks an input that must be refused.
  if (output.is_null()) return parsed ? "parsed as " + parsed->href() + " but should fail" : std::string();
  const std::string expected(output.get_string());
  if (!parsed) return "failed, expected " + expected;
  // The whole URL is compared, not only the host. An input that ended the host early would move
  // its rest into the port, path or query, and the host alone might still match.
  if (parsed->host_and_port() != expected || parsed->hostname() != expected || parsed->pathname() != "/x" ||
      parsed->href() != "https://" + expected + "/x") {
    return "gave " + parsed->href() + ", expected host " + expected;
  }
  return std::string();
}

TEST(IdnaConformanceTest, IdnaTestV2) {
  const std::optional<json::value> data = url_test::load_conformance_file("IdnaTestV2.json");
  // Without the data the test is skipped, not failed.
  if (!data) GTEST_SKIP() << "IdnaTestV2.json not found; set WENDREL_CONFORMANCE_DIR";
  int total = 0;
  int passed = 0;
  int known_failed = 0;
  for (const json::value& entry : data->as_array()) {
    if (!entry.is_object()) continue;  // comments
    const json::object& test = entry.as_object();
    const std::string input(test.at("input").get_string());
    if (input.empty()) continue;  // an empty host cannot be written into a URL
    ++total;
    // The list of known differences is asked only after a mismatch, so a listed input that does
    // pass is counted as passed.
    const std::string mismatch = check_case(input, test.at("output"));
    if (mismatch.empty()) {
      ++passed;
    } else if (url_test::is_known_difference(input)) {
      ++known_failed;
    } else {
      // Does not stop the loop, so one run reports each unexpected mismatch.
      ADD_FAILURE() << "input \"" << input << "\": " << mismatch;
    }
  }
  std::cout << "IdnaTestV2.json: " << total << " cases, " << passed << " pass, " << known_failed
            << " known differences of this platform fail\n";
  // Keeps a data file without usable cases from passing as a success.
  EXPECT_GT(total, 0);
}

}  // namespace
