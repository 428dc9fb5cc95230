// The JSON reader: Boost.JSON, compiled into the program here (header-only use).
#include "pushconnection/json.h"

#include "pushconnection/unpaired_surrogates.h"

// Boost.JSON's implementation, in exactly this one file of the program.
#include <boost/json/src.hpp>

namespace pushconnection {

std::optional<JsonWithMember> parse_json_watching(std::string_view text, std::string_view member, char16_t unpaired) {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  // Boost.JSON refuses escaped surrogates without a partner, which the grammar allows.
  const UnpairedSurrogateEscapes escapes = replace_unpaired_surrogate_escapes(text, unpaired, member);
  boost::system::error_code error;
  boost::json::value value =
      boost::json::parse(escapes.text ? std::string_view(*escapes.text) : text, error, {}, options);
  if (error) return std::nullopt;
  return JsonWithMember{std::move(value), escapes.in_member};
}

std::optional<boost::json::value> parse_json(std::string_view text, char16_t unpaired) {
  std::optional<JsonWithMember> read = parse_json_watching(text, {}, unpaired);
  if (!read) return std::nullopt;
  return std::move(read->value);
}

std::optional<std::string_view> string_member(const boost::json::value& value, std::string_view name) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  const boost::json::value* member = object->if_contains(name);
  if (member == nullptr) return std::nullopt;
  const boost::json::string* string = member->if_string();
  if (string == nullptr) return std::nullopt;
  return std::string_view(*string);
}

}  // namespace pushconnection
