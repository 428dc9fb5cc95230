// Finds and reads the WHATWG URL conformance data files for the conformance tests.
#pragma once

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace url_test {

// The folder of the data: $WENDREL_CONFORMANCE_DIR, else $WENDREL_SOURCE_DIR/../shared/conformance.
[[nodiscard]] std::optional<std::filesystem::path> conformance_dir();

// Reads a JSON file of the folder; nullopt when the file is not there. Lone UTF-16 surrogate
// escapes become U+FFFD, as the conversion of a script string to a URL's input does.
[[nodiscard]] std::optional<boost::json::value> load_conformance_file(const std::string& name);

// Lone surrogate escapes (\uD800 without a low half, or a low half alone) turned into \uFFFD.
[[nodiscard]] std::string replace_lone_surrogate_escapes(const std::string& json);

}  // namespace url_test
