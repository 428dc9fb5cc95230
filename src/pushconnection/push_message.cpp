// classify_message and build_hello.
#include "pushconnection/push_message.h"

#include <optional>

#include "pushconnection/json.h"

namespace pushconnection {
namespace {

constexpr std::string_view kHelloHead = R"({"messageType":"hello","broadcasts":{},"use_webpush":true,"uaid":")";
constexpr std::string_view kHelloTail = R"("})";

// Appends `text` as the content of a JSON string: the characters that JSON does not allow raw
// inside a string are escaped, everything else is copied unchanged.
void append_json_string_content(std::string& out, std::string_view text) {
  constexpr std::string_view hex = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

PushMessage classify_message(std::string_view text) {
  // An unparseable text stands for null, which has no members.
  const JsonWithMember read = parse_json_watching(text, "uaid").value_or(JsonWithMember{nullptr});
  const std::optional<std::string_view> message_type = string_member(read.value, "messageType");
  if (message_type == "hello") {
    // A uaid that UTF-8 cannot hold exactly is not taken: a stand-in character would make it an
    // ID that the server never gave, written into the profile.
    const std::optional<std::string_view> uaid = string_member(read.value, "uaid");
    if (uaid && !read.unpaired_in_member) return Uaid{std::string(*uaid)};
    return Other{std::string(text)};
  }
  if (message_type == "notification") return Notification{};
  return Other{std::string(text)};
}

std::string build_hello(std::string_view uaid) {
  std::string hello;
  hello.reserve(kHelloHead.size() + uaid.size() + kHelloTail.size());
  hello += kHelloHead;
  append_json_string_content(hello, uaid);
  hello += kHelloTail;
  return hello;
}

}  // namespace pushconnection
