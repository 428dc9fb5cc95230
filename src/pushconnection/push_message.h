// The messages of the push protocol: the hello that the client sends and the classification of
// what the server sends back.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace pushconnection {

// The server sent a close frame.
struct Closed {
  friend bool operator==(Closed, Closed) = default;
};
// A message whose messageType is the string "notification".
struct Notification {
  friend bool operator==(Notification, Notification) = default;
};
// Any other message; holds the whole received text.
struct Other {
  std::string text;
  friend bool operator==(const Other&, const Other&) = default;
};
// A hello reply whose uaid member is a string; holds that string, which may be empty.
struct Uaid {
  std::string uaid;
  friend bool operator==(const Uaid&, const Uaid&) = default;
};

using PushMessage = std::variant<Closed, Notification, Other, Uaid>;

// Classifies one received text. Never yields Closed: that comes from the connection. A text
// that is not one JSON text counts as the value null, which is Other. Escaped surrogates without
// a partner are read as U+FFFD, except in a hello reply's uaid, which then is Other.
[[nodiscard]] PushMessage classify_message(std::string_view text);

// The hello that introduces the profile: a fixed head, the uaid as the content of a JSON string
// and a fixed tail. A uaid with no double quote, backslash or control character is inserted
// byte for byte; those characters are escaped so that the message stays valid JSON.
[[nodiscard]] std::string build_hello(std::string_view uaid);

}  // namespace pushconnection
