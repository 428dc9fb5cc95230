// The classification of server messages, the hello and the console form of server text.
//
// Properties: the console form of any text holds no byte below 0x20, no DEL and no C1 control,
// and gives the text back when its escapes are undone (for text without a backslash of its
// own); a text classified as Other is kept whole; any uaid that a hello reply carries, and any
// valid UTF-8 text, comes back unchanged from a hello built with it.
#include <cstdint>
#include <string>
#include <variant>

#include "common/console_text.h"
#include "common/utf.h"
#include "fuzz_check.h"
#include "pushconnection/push_message.h"

namespace {

using pushconnection::PushMessage;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the escapes of the console form; text with backslashes of its own does not read back.
std::string unescape(std::string_view shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out += shown[i];
      continue;
    }
    fuzz::check(i + 1 < shown.size(), "the console form ends in a lone backslash");
    const char kind = shown[++i];
    switch (kind) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        fuzz::check(i + 4 < shown.size() && shown.substr(i + 1, 2) == "00", "a malformed \\u escape");
        const int high = hex_value(shown[i + 3]);
        const int low = hex_value(shown[i + 4]);
        fuzz::check(high >= 0 && low >= 0, "a malformed \\u escape");
        const int value = high * 16 + low;
        if (value >= 0x80) {
          common::append_utf8(out, static_cast<char32_t>(value));
        } else {
          out += static_cast<char>(value);
        }
        i += 4;
        break;
      }
      default: fuzz::fail("an unknown escape in the console form", {shown});
    }
  }
  return out;
}

void check_console_form(std::string_view text) {
  const std::string shown = common::escape_control_characters(text);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    fuzz::check(byte >= 0x20 && byte != 0x7F, "a control byte reaches the console", shown);
    const bool c1 = byte == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(shown[i + 1]) <= 0x9F;
    fuzz::check(!c1, "a C1 control reaches the console", shown);
  }
  if (text.find('\\') == std::string_view::npos) {
    fuzz::check(unescape(shown) == text, "the console form does not read back to the text", text);
  }
}

void check_classification(std::string_view text) {
  const PushMessage message = pushconnection::classify_message(text);
  fuzz::check(!std::holds_alternative<pushconnection::Closed>(message), "a text was classified as a close");
  if (const auto* other = std::get_if<pushconnection::Other>(&message)) {
    fuzz::check(other->text == text, "an unknown message was not kept whole", text);
  }
  if (const auto* uaid = std::get_if<pushconnection::Uaid>(&message)) {
    check_console_form(uaid->uaid);
    const PushMessage again = pushconnection::classify_message(pushconnection::build_hello(uaid->uaid));
    fuzz::check(again == message, "a received uaid does not survive a hello", uaid->uaid);
  }
  if (common::is_valid_utf8(text)) {
    const PushMessage hello = pushconnection::classify_message(pushconnection::build_hello(text));
    fuzz::check(hello == PushMessage{pushconnection::Uaid{std::string(text)}},
                "a hello does not carry its uaid unchanged", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_console_form(text);
  check_classification(text);
  return 0;
}
