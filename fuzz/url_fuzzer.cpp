// The URL parser.
//
// Properties: a parsed URL's serialization parses again, to the same serialization and the same
// parts (the parser is idempotent on its own output); and parsing against that URL as the base
// keeps the same property for the result.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "pushconnection/url/url.h"

namespace {

void check_round_trip(const url::Url& parsed, std::string_view input) {
  const std::string href = parsed.href();
  const auto again = url::parse(href);
  fuzz::check(again.has_value(), "the serialization of a parsed URL does not parse", input, href);
  fuzz::check(again->href() == href, "the serialization of a parsed URL parses to another one", href, again->href());
  fuzz::check(again->scheme == parsed.scheme && again->host == parsed.host && again->port == parsed.port &&
                  again->path_and_after() == parsed.path_and_after(),
              "the serialization of a parsed URL parses to other parts", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto parsed = url::parse(input);
  if (!parsed) return 0;
  check_round_trip(*parsed, input);
  // The same text relative to itself exercises the relative states.
  if (const auto relative = url::parse(input, &*parsed)) check_round_trip(*relative, input);
  return 0;
}
