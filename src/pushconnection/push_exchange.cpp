// wait_for_notification: the push exchange on one PushConnection.
#include "pushconnection/push_exchange.h"

#include <string>
#include <variant>

#include "common/console_text.h"
#include "pushconnection/push_connection.h"
#include "pushconnection/push_message.h"

namespace pushconnection {

// Runs one push exchange on a connection that lives only inside this call. Once connected, it
// sends the hello before it reads anything, then loops on receive. A failed receive ends the loop
// with its error, a Closed with false and a notification with true, and these exits close the
// connection first. Hello replies and unknown messages only produce output, or a callback, and
// keep the loop going.
std::expected<bool, PushConnectionError> wait_for_notification(std::string_view server_url,
                                                               std::string_view user_agent_id,
                                                               const UserAgentIdReceived& on_user_agent_id,
                                                               platform::LineSink& lines, platform::winhttp::Api& api) {
  lines.print_line("Connecting");
  std::expected<PushConnection, PushConnectionError> connected = PushConnection::connect(server_url, api);
  if (!connected) return std::unexpected(connected.error());
  PushConnection& connection = *connected;
  lines.print_line("Connected");

  if (const std::expected<void, PushConnectionError> sent = connection.send(build_hello(user_agent_id)); !sent) {
    connection.close();
    return std::unexpected(sent.error());
  }

  for (;;) {
    std::expected<Received, PushConnectionError> received = connection.receive();
    if (!received) {
      connection.close();
      return std::unexpected(received.error());
    }
    if (std::holds_alternative<Closed>(*received)) {
      connection.close();
      return false;
    }
    // Closed was handled above, so the text is what remains. std::get throws on a different
    // alternative, so a new one in Received needs its own branch before this line.
    const std::string& text = std::get<std::string>(*received);
    // Server text is shown escaped, so that each message stays one line.
    lines.print_line("Message: " + common::escape_control_characters(text));
    const PushMessage message = classify_message(text);
    if (std::holds_alternative<Notification>(message)) {
      connection.close();
      return true;
    }
    // The log gets the escaped ID, the callback the raw one. The callback's view points into
    // message, so it must copy the ID to keep it.
    if (const Uaid* uaid = std::get_if<Uaid>(&message)) {
      lines.print_line("Got uaid: " + common::escape_control_characters(uaid->uaid));
      on_user_agent_id(uaid->uaid, lines);
    } else if (const Other* other = std::get_if<Other>(&message)) {
      lines.print_line("Got unknown message: " + common::escape_control_characters(other->text));
    }
  }
}

}  // namespace pushconnection
