// WebSocket frame headers, validation and masked client frames.
#include "platform/posix/winhttp_frames.h"

#include <array>
#include <cstdlib>

#include <openssl/rand.h>

namespace platform::winhttp::posix {

// Reads and checks the frame headers a server sends, and builds the frames a client sends. Parsing
// needs only the header bytes, not the payload, and gives nullopt until they have all arrived; the
// result then goes to is_valid_server_frame, because parsing itself rejects nothing. A masking key
// is counted in the header size but not kept.
std::optional<FrameHeader> parse_frame_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  FrameHeader header;
  header.fin = (bytes[0] & 0x80) != 0;
  header.reserved = static_cast<std::uint8_t>((bytes[0] >> 4) & 0x7);
  header.opcode = static_cast<std::uint8_t>(bytes[0] & 0x0F);
  header.masked = (bytes[1] & 0x80) != 0;
  const std::uint8_t short_length = bytes[1] & 0x7F;
  std::size_t size = 2;
  if (short_length == 126) {
    size += 2;
  } else if (short_length == 127) {
    size += 8;
  }
  if (header.masked) size += 4;
  if (bytes.size() < size) return std::nullopt;
  if (short_length < 126) {
    header.length = short_length;
  } else {
    const std::size_t count = short_length == 126 ? 2 : 8;
    // Big-endian: the bytes 7E 01 2C give (0x01 << 8) | 0x2C = 300, with a header of 4 bytes.
    for (std::size_t i = 0; i < count; ++i) header.length = (header.length << 8) | bytes[2 + i];
  }
  header.size = size;
  return header;
}

bool is_valid_server_frame(const FrameHeader& header) {
  if (header.reserved != 0 || header.masked) return false;
  if ((header.length >> 63) != 0) return false;
  // An opcode without an enumerator, such as 3, matches no case and reaches the final return
  // false.
  switch (static_cast<Opcode>(header.opcode)) {
    case Opcode::Continuation:
    case Opcode::Text:
    case Opcode::Binary: return true;
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong: return header.fin && header.length <= 125;
  }
  return false;
}

std::vector<std::uint8_t> client_frame(Opcode opcode, bool fin, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame;
  // 14 is the largest header: 2 fixed bytes, 8 of length and 4 of key, so the frame is never
  // reallocated while it is filled.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t length = payload.size();
  // The shortest length form that fits is used. A payload of 300 bytes gives FE 01 2C, so its
  // header is 8 bytes with the key.
  if (length < 126) {
    frame.push_back(static_cast<std::uint8_t>(0x80 | length));
  } else if (length <= 0xFFFF) {
    frame.push_back(0x80 | 126);
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
  } else {
    frame.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  std::array<std::uint8_t, 4> key{};
  // The masks must be unpredictable; a system without randomness is broken beyond use.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) std::abort();
  frame.insert(frame.end(), key.begin(), key.end());
  // The key repeats every 4 bytes, counted from the start of the payload, not of the frame.
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<std::uint8_t>(payload[i] ^ key[i % 4]));
  return frame;
}

}  // namespace platform::winhttp::posix
