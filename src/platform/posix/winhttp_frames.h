// WebSocket frames (RFC 6455) as the POSIX WinHTTP client writes and reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::winhttp::posix {

enum class Opcode : std::uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

struct FrameHeader {
  bool fin = false;
  std::uint8_t reserved = 0;  // the three RSV bits
  std::uint8_t opcode = 0;
  bool masked = false;
  std::uint64_t length = 0;
  std::size_t size = 0;  // bytes of the header itself, masking key included
};

// The header at the start of the bytes; nullopt while it is incomplete.
[[nodiscard]] std::optional<FrameHeader> parse_frame_header(std::span<const std::uint8_t> bytes);

// What the server may send us: no reserved bits (no extension was agreed), no mask, a known
// opcode, control frames final and at most 125 bytes, a 64-bit length below 2^63.
[[nodiscard]] bool is_valid_server_frame(const FrameHeader& header);

[[nodiscard]] constexpr bool is_control(std::uint8_t opcode) { return (opcode & 0x8) != 0; }

// A client frame, masked with a fresh random key as every client frame must be.
[[nodiscard]] std::vector<std::uint8_t> client_frame(Opcode opcode, bool fin, std::span<const std::uint8_t> payload);

}  // namespace platform::winhttp::posix
