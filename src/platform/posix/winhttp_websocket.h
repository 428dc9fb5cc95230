// An upgraded connection of the POSIX WinHTTP: WinHttpWebSocketSend/Receive/Close on frames.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "platform/posix/winhttp_frames.h"
#include "platform/posix/winhttp_transport.h"

namespace platform::winhttp::posix {

// How long WinHttpWebSocketClose waits for the server's close frame after sending its own.
inline constexpr std::chrono::seconds kCloseReplyTimeout{5};
// An idle connection sends an unsolicited pong this often.
inline constexpr std::chrono::seconds kKeepaliveInterval{30};

// Pings are answered with their payload and never shown; pongs are dropped. Both, and the
// keepalive pong, happen while a call runs the connection, as the one caller is always either
// receiving or about to.
class WebSocket {
 public:
  // The transport is upgraded; already_read holds bytes that came after the reply head.
  WebSocket(std::unique_ptr<Transport> transport, std::vector<std::uint8_t> already_read);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // One message (types 2, 0) or one non-final fragment (types 3, 1). 0 or a WinHTTP code.
  [[nodiscard]] std::uint32_t send(std::uint32_t buffer_type, std::span<const std::uint8_t> bytes);
  // Up to buffer.size() bytes of the current frame, with their WinHTTP buffer type; a close
  // frame gives type 4 and no bytes. 0 or a WinHTTP code.
  [[nodiscard]] std::uint32_t receive(std::span<std::uint8_t> buffer, std::uint32_t& bytes_read,
                                      std::uint32_t& buffer_type);
  // Sends the close frame and waits (briefly) for the server's.
  [[nodiscard]] std::uint32_t close(std::uint16_t status, std::span<const std::uint8_t> reason);

  // The cause of the failure that the last call reported, when it had one.
  [[nodiscard]] std::optional<Failure> cause() const;
  // A call on the handle begins, also one refused before it reaches the calls above: the
  // cause of an earlier failure is no longer the last call's.
  void begin_call() noexcept { reported_failure_ = false; }

 private:
  [[nodiscard]] std::uint32_t receive_piece(std::span<std::uint8_t> buffer, std::uint32_t& bytes_read,
                                            std::uint32_t& buffer_type, Deadline deadline);
  [[nodiscard]] Result<> fill(std::size_t wanted, Deadline deadline);
  // Ends the connection; the first failure is the one every later call reports, its cause too.
  std::uint32_t fail(std::uint32_t code);
  std::uint32_t fail(Failure cause);
  // The failure that ended the connection (0 for none); its cause is the last call's from here.
  [[nodiscard]] std::uint32_t failure() const;
  [[nodiscard]] std::uint32_t wait_written(std::uint64_t sequence, Deadline deadline);
  [[nodiscard]] std::span<const std::uint8_t> unread() const;
  void consume(std::size_t count);
  std::uint64_t queue(Opcode opcode, bool fin, std::span<const std::uint8_t> payload);
  void write_next();
  void arm_keepalive();

  std::unique_ptr<Transport> transport_;
  boost::asio::steady_timer keepalive_;
  std::vector<std::uint8_t> input_;
  std::size_t input_start_ = 0;

  std::optional<FrameHeader> frame_;  // the data frame being read
  std::uint64_t frame_left_ = 0;
  bool in_message_ = false;  // a non-final data frame was read
  bool message_is_text_ = false;

  bool sending_fragments_ = false;
  bool fragments_are_text_ = false;
  bool close_sent_ = false;
  bool close_received_ = false;
  std::uint32_t failure_ = 0;              // sticky: once failed, every call reports it
  std::optional<Failure> cause_;           // what failure_ came from, when it had a cause
  mutable bool reported_failure_ = false;  // the last call returned failure_

  std::deque<std::vector<std::uint8_t>> outgoing_;
  bool last_queued_is_pong_ = false;  // the back of outgoing_ is a pong
  bool writing_ = false;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  Clock::time_point last_write_ = Clock::now();
};

}  // namespace platform::winhttp::posix
