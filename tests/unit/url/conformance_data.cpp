// Locating and parsing the conformance data; the one file that compiles Boost.JSON.
#include "conformance_data.h"

#include <boost/json/src.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace url_test {
namespace {

// Finds the data folder through environment variables, reads a file from it and parses it with
// Boost.JSON. The text first goes through replace_lone_surrogate_escapes, because the parser
// rejects an escape that is half of a surrogate pair. A missing folder or file gives nullopt, but
// text that is not JSON makes the parse throw.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of a \uXXXX escape at `i` (pointing at the backslash), if there is one.
std::optional<unsigned> escape_unit(const std::string& text, std::size_t i) {
  // The length is checked first, so an `i` near or past the end gives nullopt before a character
  // is read.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!is_hex(text[k])) return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
}

}  // namespace

std::optional<std::filesystem::path> conformance_dir() {
  if (const char* dir = std::getenv("WENDREL_CONFORMANCE_DIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir);
  }
  // An empty variable counts as unset, here and above.
  if (const char* source = std::getenv("WENDREL_SOURCE_DIR"); source != nullptr && *source != '\0') {
    return std::filesystem::path(source) / ".." / "shared" / "conformance";
  }
  return std::nullopt;
}

std::string replace_lone_surrogate_escapes(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i]);
      continue;
    }
    const std::optional<unsigned> unit = escape_unit(json, i);
    if (!unit) {
      out.append(json, i, 2);  // another escape, such as \\ or \"
      ++i;
      continue;
    }
    const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
    const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
    const std::optional<unsigned> next = high ? escape_unit(json, i + 6) : std::nullopt;
    if (high && next && *next >= 0xDC00 && *next <= 0xDFFF) {
      // A whole pair is two escapes of 6 characters. Skipping 11 and the loop's own step make 12.
      out.append(json, i, 12);
      i += 11;
    } else {
      out.append((high || low) ? std::string("\\uFFFD") : json.substr(i, 6));
      i += 5;
    }
  }
  return out;
}

std::optional<boost::json::value> load_conformance_file(const std::string& name) {
  const std::optional<std::filesystem::path> dir = conformance_dir();
  if (!dir) return std::nullopt;
  std::ifstream file(*dir / name, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return boost::json::parse(replace_lone_surrogate_escapes(text.str()));
}

}  // namespace url_test
