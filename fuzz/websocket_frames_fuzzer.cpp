// The WebSocket frame decoder of the Linux WinHTTP layer, fed a server's byte stream.
//
// A loopback server agrees to the upgrade and then sends the input (after its first byte, which
// picks the receive buffer size) and ends its stream. The client receives until a close, an
// error or the end. Properties, against a reference reading of the same bytes:
// - the messages delivered are exactly the stream's complete messages, with their types;
// - the bytes of an unfinished message are a prefix of what the stream holds of it;
// - the receive ends with the close frame, with ERROR_WINHTTP_INVALID_SERVER_RESPONSE for a
//   frame a server may not send, or with another error at the end of the stream;
// - no piece is longer than the buffer;
// - what the client sends back is well-formed masked frames: pongs in order, each carrying the
//   payload of a ping that came before it, and after a close the client's close frame.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "loopback_server.h"
#include "platform/winhttp.h"
#include "upgrade_client.h"

namespace {

namespace winhttp = platform::winhttp;

constexpr std::array<std::size_t, 8> kBufferSizes = {1, 2, 3, 7, 16, 125, 1024, 65536};

struct Message {
  bool text = false;
  std::string bytes;
  friend bool operator==(const Message&, const Message&) = default;
};

enum class End { Close, Invalid, EndOfStream };

struct Reading {
  std::vector<Message> messages;
  std::optional<Message> unfinished;
  std::vector<std::string> pings;
  End end = End::EndOfStream;
};

struct Header {
  bool fin;
  unsigned reserved;
  unsigned opcode;
  bool masked;
  std::uint64_t length;
  std::size_t size;
};

std::optional<Header> read_header(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  Header header{(b0 & 0x80) != 0, (b0 >> 4) & 7u, b0 & 0xFu, (b1 & 0x80) != 0, b1 & 0x7Fu, 2};
  std::size_t extra = header.length == 126 ? 2 : header.length == 127 ? 8 : 0;
  if (bytes.size() < 2 + extra) return std::nullopt;
  if (extra != 0) {
    header.length = 0;
    for (std::size_t i = 0; i < extra; ++i)
      header.length = (header.length << 8) | static_cast<unsigned char>(bytes[2 + i]);
  }
  header.size = 2 + extra + (header.masked ? 4 : 0);
  if (bytes.size() < header.size) return std::nullopt;
  return header;
}

// The stream read whole, by the rules for what a server may send to a client.
Reading read_reference(std::string_view stream) {
  Reading reading;
  std::optional<Message> current;  // a message whose final frame has not come
  for (;;) {
    const std::optional<Header> header = read_header(stream);
    if (!header) break;
    const bool control = (header->opcode & 8) != 0;
    const bool known = header->opcode <= 2 || (header->opcode >= 8 && header->opcode <= 10);
    if (header->reserved != 0 || header->masked || !known || (header->length >> 63) != 0 ||
        (control && (!header->fin || header->length > 125))) {
      reading.end = End::Invalid;
      break;
    }
    const std::string_view rest = stream.substr(header->size);
    if (control) {
      if (rest.size() < header->length) break;
      const std::string payload(rest.substr(0, header->length));
      stream = rest.substr(header->length);
      if (header->opcode == 9) reading.pings.push_back(payload);
      if (header->opcode == 8) {
        // A close between fragments leaves the message unfinished.
        reading.end = payload.size() == 1 ? End::Invalid : End::Close;
        break;
      }
      continue;
    }
    if ((header->opcode == 0) != current.has_value()) {
      reading.end = End::Invalid;
      break;
    }
    if (!current) current = Message{header->opcode == 1, {}};
    if (rest.size() < header->length) {
      current->bytes += rest;
      break;
    }
    current->bytes += rest.substr(0, header->length);
    stream = rest.substr(header->length);
    if (header->fin) {
      reading.messages.push_back(std::move(*current));
      current.reset();
    }
  }
  reading.unfinished = std::move(current);
  return reading;
}

// The client's frames: each masked; unmasked here into (opcode, payload).
std::vector<std::pair<unsigned, std::string>> client_frames(std::string_view bytes) {
  std::vector<std::pair<unsigned, std::string>> frames;
  while (!bytes.empty()) {
    const std::optional<Header> header = read_header(bytes);
    fuzz::check(header.has_value(), "the client sent a partial frame", bytes);
    fuzz::check(header->masked && header->fin && header->reserved == 0,
                "the client sent a frame that is not final and masked");
    fuzz::check(bytes.size() - header->size >= header->length, "the client sent a partial frame");
    const std::string_view mask = bytes.substr(header->size - 4, 4);
    std::string payload(bytes.substr(header->size, header->length));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    frames.emplace_back(header->opcode, std::move(payload));
    bytes.remove_prefix(header->size + header->length);
  }
  return frames;
}

void check_client_frames(std::string_view sent, const Reading& reading, bool closed_by_client) {
  std::size_t next_ping = 0;
  bool close_seen = false;
  for (const auto& [opcode, payload] : client_frames(sent)) {
    fuzz::check(!close_seen, "the client sent a frame after its close frame");
    if (opcode == 0xA) {
      // A pong waiting behind another may be replaced by a newer one, so pings may be skipped.
      while (next_ping < reading.pings.size() && reading.pings[next_ping] != payload) ++next_ping;
      fuzz::check(next_ping < reading.pings.size(), "a pong answers no ping before it", payload);
      ++next_ping;
    } else {
      fuzz::check(opcode == 0x8, "the client sent a frame other than a pong or a close");
      fuzz::check(payload == std::string("\x03\xE8", 2), "the client's close frame does not carry 1000");
      close_seen = true;
    }
  }
  fuzz::check(close_seen == closed_by_client,
              closed_by_client ? "the client's close frame is missing" : "the client sent a close frame by itself");
}

fuzz::LoopbackServer& server() {
  static fuzz::LoopbackServer instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t buffer_size = kBufferSizes[data[0] % kBufferSizes.size()];
  const std::string_view stream = fuzz::as_text(data + 1, size - 1);

  const auto upgrade = fuzz::open_upgrade(server().port());
  test_support::Upgrade& client = *upgrade;
  fuzz::check(client.send_request() == 0, "the upgrade request could not be sent");
  std::optional<fuzz::ServerConnection> connection = server().accept();
  fuzz::check(connection.has_value(), "the client's connection is not waiting");
  const std::string request = connection->read_request_head();
  const std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      fuzz::websocket_accept_for(fuzz::header_value(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
  if (!connection->write_all(reply + std::string(stream))) return 0;  // larger than the socket buffers
  connection->end_writing();
  fuzz::check(client.receive_response() == 0, "a valid upgrade reply is refused");
  fuzz::check(client.complete_upgrade() == 0, "a valid upgrade is not completed");

  const Reading expected = read_reference(stream);
  std::vector<Message> messages;
  std::optional<Message> current;
  std::vector<std::uint8_t> buffer(buffer_size);
  std::uint32_t code = 0;
  bool closed = false;
  for (;;) {
    std::uint32_t bytes_read = 0;
    std::uint32_t type = 0;
    code = client.api.WinHttpWebSocketReceive(client.websocket, buffer.data(),
                                              static_cast<std::uint32_t>(buffer.size()), &bytes_read, &type);
    if (code != 0) break;
    fuzz::check(bytes_read <= buffer.size(), "a piece is longer than the buffer");
    if (type == winhttp::WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      closed = true;
      break;
    }
    fuzz::check(type <= winhttp::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE, "an unknown buffer type");
    const bool text = type == winhttp::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ||
                      type == winhttp::WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
    if (!current) current = Message{text, {}};
    fuzz::check(current->text == text, "the buffer type changes within a message");
    current->bytes.append(reinterpret_cast<const char*>(buffer.data()), bytes_read);
    if (type == winhttp::WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ||
        type == winhttp::WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
      messages.push_back(std::move(*current));
      current.reset();
    }
  }

  fuzz::check(messages == expected.messages, "the messages received are not the stream's messages", stream);
  if (current) {
    fuzz::check(expected.unfinished && expected.unfinished->text == current->text &&
                    expected.unfinished->bytes.starts_with(current->bytes),
                "an unfinished message holds bytes the stream does not", stream);
  }
  switch (expected.end) {
    case End::Close: fuzz::check(closed, "the server's close frame was not reported", stream); break;
    case End::Invalid:
      fuzz::check(code == winhttp::ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
                  "a frame a server may not send is not an invalid server response", stream);
      break;
    case End::EndOfStream:
      fuzz::check(!closed && code != 0 && code != winhttp::ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
                  "the end of the stream is not a connection failure", stream);
      break;
  }
  if (closed)
    fuzz::check(client.api.WinHttpWebSocketClose(client.websocket, winhttp::WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS,
                                                 nullptr, 0) == 0,
                "the close failed");
  check_client_frames(connection->read_available(), expected, closed);
  return 0;
}
