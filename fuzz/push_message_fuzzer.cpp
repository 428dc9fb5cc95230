// The classification of server messages, the hello and the console form of server text.
//
// Properties: the console form of any text holds no byte below 0x20, no DEL and no C1 control,
// and gives the text back when its escapes are undone (for text without a backslash of its
// own); a text classified as Other is kept whole; any uaid that a hello reply carries is valid
// UTF-8, and it and any valid UTF-8 text come back unchanged from a hello built with it.
//
// Escaped surrogates without a partner: their rewrite leaves every text that the JSON library
// takes as it is, and otherwise changes nothing but such escapes, each into the escape of
// U+FFFD, after which nothing is left to rewrite; it tells that the top-level uaid held one
// exactly when that uaid reads differently with another stand-in. The input also reads as UTF-16 code units
// (any, surrogates without partner included) written into JSON strings in mixed forms; those
// strings in member names and values never keep a notification from being one, a hello reply
// carries them as its uaid exactly when they are valid UTF-16, and a messageType of them is a
// notification exactly when they spell the word.
#include <boost/json/parse.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/console_text.h"
#include "common/utf.h"
#include "fuzz_check.h"
#include "pushconnection/json.h"
#include "pushconnection/push_message.h"
#include "pushconnection/unpaired_surrogates.h"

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
    fuzz::check(common::is_valid_utf8(uaid->uaid), "a received uaid is not valid UTF-8", text, uaid->uaid);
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

bool is_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

bool is_surrogate_escape(std::string_view escape) {
  if (escape.size() != 6 || escape.substr(0, 2) != "\\u") return false;
  int value = 0;
  for (const char c : escape.substr(2)) {
    const int digit = c >= 'A' && c <= 'F' ? c - 'A' + 10 : hex_value(c);
    if (digit < 0) return false;
    value = value * 16 + digit;
  }
  return is_surrogate(static_cast<char16_t>(value));
}

bool json_library_takes(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = pushconnection::kMaxJsonDepth;
  boost::system::error_code error;
  (void)boost::json::parse(text, error, {}, options);
  return !error;
}

// The report on the member, against reading the text twice: the top-level uaid held an unpaired
// surrogate escape exactly when it reads differently with another stand-in (one that is not
// ASCII, so that no member name turns into "uaid" or out of it).
void check_member_report(std::string_view text, bool in_member) {
  const std::optional<boost::json::value> value = pushconnection::parse_json(text);
  if (!value) return;
  const std::optional<std::string_view> uaid = pushconnection::string_member(*value, "uaid");
  if (!uaid) return;
  const std::optional<boost::json::value> again = pushconnection::parse_json(text, u'\uFFFC');
  fuzz::check(again.has_value(), "a text reads with one stand-in and not with another", text);
  const bool differs = pushconnection::string_member(*again, "uaid") != uaid;
  fuzz::check(in_member == differs, "the report on the uaid's unpaired surrogate escapes is wrong", text);
}

void check_rewrite(std::string_view text) {
  const pushconnection::UnpairedSurrogateEscapes escapes =
      pushconnection::replace_unpaired_surrogate_escapes(text, u'\uFFFD', "uaid");
  check_member_report(text, escapes.in_member);
  const std::optional<std::string>& rewritten = escapes.text;
  if (!rewritten) return;
  fuzz::check(!json_library_takes(text), "a text that the JSON library takes was rewritten", text, *rewritten);
  fuzz::check(rewritten->size() == text.size(), "the rewrite changed the text's length", text, *rewritten);
  constexpr std::string_view kStandIn = "\\uFFFD";
  bool changed = false;
  for (std::size_t at = 0; at < text.size();) {
    if (rewritten->compare(at, kStandIn.size(), kStandIn) == 0 && text.compare(at, kStandIn.size(), kStandIn) != 0) {
      fuzz::check(is_surrogate_escape(text.substr(at, kStandIn.size())),
                  "the rewrite replaced something other than a surrogate escape", text, *rewritten);
      changed = true;
      at += kStandIn.size();
      continue;
    }
    fuzz::check((*rewritten)[at] == text[at], "the rewrite changed a byte outside an escape", text, *rewritten);
    ++at;
  }
  fuzz::check(changed, "the rewrite gave back the text unchanged", text);
  fuzz::check(!pushconnection::replace_unpaired_surrogate_escapes(*rewritten, u'\uFFFD').text.has_value(),
              "a rewritten text still holds an unpaired surrogate escape", text, *rewritten);
}

// The input as UTF-16 code units, each written in the form its leading byte chooses: a \u
// escape in lower or upper case hexadecimal, or as raw UTF-8 where the unit allows (a pair of
// surrogates as one raw character), with the short escapes of JSON where it needs them.
struct EscapedString {
  std::u16string units;
  std::string json;  // the content of a JSON string that stands for `units`
};

EscapedString escaped_string(std::string_view input) {
  constexpr std::string_view lower = "0123456789abcdef";
  constexpr std::string_view upper = "0123456789ABCDEF";
  EscapedString out;
  for (std::size_t at = 0; at + 3 <= input.size(); at += 3) {
    out.units += static_cast<char16_t>(static_cast<unsigned char>(input[at + 1]) << 8 |
                                       static_cast<unsigned char>(input[at + 2]));
  }
  for (std::size_t i = 0; i < out.units.size(); ++i) {
    const char16_t unit = out.units[i];
    const auto form = static_cast<unsigned char>(input[i * 3]);
    const bool raw = (form & 1) != 0;
    const bool pair_follows = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < out.units.size() &&
                              out.units[i + 1] >= 0xDC00 && out.units[i + 1] <= 0xDFFF;
    if (raw && pair_follows) {
      common::append_utf8(out.json, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (out.units[i + 1] - 0xDC00));
      ++i;
    } else if (raw && unit == '"') {
      out.json += "\\\"";
    } else if (raw && unit == '\\') {
      out.json += "\\\\";
    } else if (raw && unit >= 0x20 && !is_surrogate(unit)) {
      common::append_utf8(out.json, unit);
    } else {
      const std::string_view hex = (form & 2) != 0 ? upper : lower;
      out.json += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.json += hex[(unit >> shift) & 0xF];
    }
  }
  return out;
}

void check_escaped_strings(std::string_view input) {
  const EscapedString escaped = escaped_string(input);
  const std::string s = "\"" + escaped.json + "\"";
  const std::optional<std::string> strict = common::utf16_to_utf8(escaped.units);

  const std::string notification = "{" + s + ":[" + s + "]," + s + ":{" + s + ":" + s +
                                   "},\"messageType\":\"notification\",\"n\":{" + s + ":[" + s + "]}}";
  fuzz::check(pushconnection::classify_message(notification) == PushMessage{pushconnection::Notification{}},
              "strings of allowed escapes keep a notification from being one", notification);

  const std::string hello = "{" + s + ":" + s + ",\"messageType\":\"hello\",\"uaid\":" + s + "}";
  const PushMessage expected_hello =
      strict ? PushMessage{pushconnection::Uaid{*strict}} : PushMessage{pushconnection::Other{hello}};
  fuzz::check(pushconnection::classify_message(hello) == expected_hello,
              "a hello reply's uaid is not taken exactly when it is valid UTF-16", hello);

  const std::string typed = "{\"messageType\":" + s + "}";
  const PushMessage expected_type = strict == "notification" ? PushMessage{pushconnection::Notification{}}
                                                             : PushMessage{pushconnection::Other{typed}};
  fuzz::check(pushconnection::classify_message(typed) == expected_type,
              "a messageType is not compared after unescaping", typed);

  for (const std::string& text : {notification, hello, typed}) {
    check_rewrite(text);
    check_classification(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_console_form(text);
  check_classification(text);
  check_rewrite(text);
  check_escaped_strings(text);
  return 0;
}
