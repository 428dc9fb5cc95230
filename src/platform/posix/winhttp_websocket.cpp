// WebSocket messages over an upgraded POSIX WinHTTP connection, in WinHTTP's buffer types.
#include "platform/posix/winhttp_websocket.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <boost/asio/error.hpp>

#include "platform/win_error.h"
#include "platform/winhttp.h"

namespace platform::winhttp::posix {
namespace {

constexpr std::size_t kMaxCloseReason = 123;  // a control frame carries at most 125 bytes

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Transport> transport, std::vector<std::uint8_t> already_read)
    : transport_(std::move(transport)), keepalive_(transport_->context()), input_(std::move(already_read)) {
  arm_keepalive();
}

// The timer's cancel() throws only for an error its service never reports.
WebSocket::~WebSocket() {  // NOLINT(bugprone-exception-escape)
  keepalive_.cancel();
  // Runs the handlers of every pending operation now, while the members they use still live.
  transport_->close();
}

std::span<const std::uint8_t> WebSocket::unread() const {
  return std::span<const std::uint8_t>(input_).subspan(input_start_);
}

void WebSocket::consume(std::size_t count) {
  input_start_ += count;
  if (input_start_ == input_.size()) {
    input_.clear();
    input_start_ = 0;
  }
}

Result<> WebSocket::fill(std::size_t wanted, Deadline deadline) {
  if (input_start_ > 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_start_));
    input_start_ = 0;
  }
  while (input_.size() < wanted) {
    if (auto read = transport_->read_some(input_, deadline); !read) return read;
  }
  return {};
}

std::uint32_t WebSocket::fail(std::uint32_t code) {
  if (failure_ == 0) failure_ = code;
  keepalive_.cancel();
  transport_->abort();
  return failure();
}

std::uint32_t WebSocket::fail(Failure cause) {
  if (failure_ == 0) {
    failure_ = winhttp_code(cause);
    cause_ = std::move(cause);
  }
  return fail(failure_);
}

std::uint32_t WebSocket::failure() const {
  reported_failure_ = failure_ != 0;
  return failure_;
}

std::optional<Failure> WebSocket::cause() const {
  if (!reported_failure_) return std::nullopt;
  return cause_;
}

std::uint64_t WebSocket::queue(Opcode opcode, bool fin, std::span<const std::uint8_t> payload) {
  // A pong still waiting behind the frame in flight is replaced, not joined, by a newer one: a
  // pong need answer only the latest ping, and a server that pings without reading must not
  // make the queue grow without bound.
  const bool replaces_pong = opcode == Opcode::Pong && last_queued_is_pong_ && writing_ && outgoing_.size() >= 2;
  if (replaces_pong) {
    outgoing_.back() = client_frame(opcode, fin, payload);
  } else {
    outgoing_.push_back(client_frame(opcode, fin, payload));
    ++queued_;
  }
  last_queued_is_pong_ = opcode == Opcode::Pong;
  last_write_ = Clock::now();
  if (!writing_) write_next();
  return queued_;
}

void WebSocket::write_next() {
  writing_ = true;
  const auto& frame = outgoing_.front();
  transport_->async_write(boost::asio::buffer(frame.data(), frame.size()),
                          [this](const boost::system::error_code& error, std::size_t) {
                            writing_ = false;
                            if (error) {
                              static_cast<void>(fail(Failure{Step::Write, Reason::Error, error}));
                              return;
                            }
                            outgoing_.pop_front();
                            ++written_;
                            if (!outgoing_.empty()) write_next();
                          });
}

void WebSocket::arm_keepalive() {
  keepalive_.expires_at(last_write_ + kKeepaliveInterval);
  keepalive_.async_wait([this](const boost::system::error_code& error) {
    if (error || failure_ != 0 || close_sent_ || !transport_->is_open()) return;
    if (Clock::now() >= last_write_ + kKeepaliveInterval) queue(Opcode::Pong, true, {});
    arm_keepalive();
  });
}

std::uint32_t WebSocket::wait_written(std::uint64_t sequence, Deadline deadline) {
  switch (transport_->run_until([&] { return written_ >= sequence || failure_ != 0; }, deadline)) {
    case Transport::Wait::Done:
      // The socket's own user timeout is as long as the send timeout, and it may have started
      // earlier, with bytes of an earlier frame that the peer never took: a write it ends is this
      // send timing out too.
      if (written_ < sequence && cause_ && cause_->step == Step::Write &&
          cause_->cause == boost::asio::error::timed_out) {
        static_cast<void>(failure());
        return ERROR_WINHTTP_TIMEOUT;
      }
      return failure();
    case Transport::Wait::TimedOut:
      // Later calls find the connection gone.
      fail(ERROR_WINHTTP_CONNECTION_ERROR);
      return ERROR_WINHTTP_TIMEOUT;
    case Transport::Wait::Stalled: break;
  }
  return fail(ERROR_WINHTTP_CONNECTION_ERROR);
}

std::uint32_t WebSocket::send(std::uint32_t buffer_type, std::span<const std::uint8_t> bytes) {
  if (failure_ != 0) return failure();
  if (close_sent_) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  bool text = false;
  bool fin = false;
  switch (buffer_type) {
    case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE: text = true, fin = true; break;
    case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE: text = true; break;
    case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE: fin = true; break;
    case WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE: break;
    default: return kErrorInvalidParameter;
  }
  if (sending_fragments_ && fragments_are_text_ != text) return kErrorInvalidParameter;
  const Opcode opcode = sending_fragments_ ? Opcode::Continuation : text ? Opcode::Text : Opcode::Binary;
  const std::uint64_t sequence = queue(opcode, fin, bytes);
  // The send timeout bounds the wait for the socket to take the frame's bytes, not our own
  // framing and masking of them (which, for a large message, can take a while): it starts once
  // the frame is queued for the socket, and it is one limit for the whole frame.
  const Deadline deadline = after(kSendTimeout);
  sending_fragments_ = !fin;
  fragments_are_text_ = text;
  return wait_written(sequence, deadline);
}

std::uint32_t WebSocket::receive(std::span<std::uint8_t> buffer, std::uint32_t& bytes_read,
                                 std::uint32_t& buffer_type) {
  if (buffer.empty()) return kErrorInvalidParameter;
  if (failure_ == 0 && close_sent_) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  // No limit: a push connection waits as long as the server is silent.
  return receive_piece(buffer, bytes_read, buffer_type, std::nullopt);
}

std::uint32_t WebSocket::receive_piece(std::span<std::uint8_t> buffer, std::uint32_t& bytes_read,
                                       std::uint32_t& buffer_type, Deadline deadline) {
  bytes_read = 0;
  buffer_type = 0;
  if (failure_ != 0) return failure();
  if (close_received_) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  while (!frame_) {
    std::optional<FrameHeader> header;
    while (!(header = parse_frame_header(unread()))) {
      if (auto filled = fill(unread().size() + 1, deadline); !filled) return fail(std::move(filled.error()));
    }
    if (!is_valid_server_frame(*header)) return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    const auto opcode = static_cast<Opcode>(header->opcode);
    if (is_control(header->opcode)) {
      const std::size_t total = header->size + static_cast<std::size_t>(header->length);
      if (auto filled = fill(total, deadline); !filled) return fail(std::move(filled.error()));
      const std::vector<std::uint8_t> payload(unread().begin() + static_cast<std::ptrdiff_t>(header->size),
                                              unread().begin() + static_cast<std::ptrdiff_t>(total));
      consume(total);
      if (opcode == Opcode::Ping && !close_sent_) queue(Opcode::Pong, true, payload);
      if (opcode == Opcode::Close) {
        if (payload.size() == 1) return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
        // A close between fragments ends the message unfinished, as WinHTTP reports it.
        close_received_ = true;
        in_message_ = false;
        buffer_type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
        return 0;
      }
      continue;
    }
    if ((opcode == Opcode::Continuation) != in_message_) return fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    if (opcode != Opcode::Continuation) message_is_text_ = opcode == Opcode::Text;
    consume(header->size);
    frame_ = header;
    frame_left_ = header->length;
  }

  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), frame_left_));
  std::size_t copied = 0;
  while (copied < wanted) {
    if (unread().empty()) {
      if (auto filled = fill(1, deadline); !filled) return fail(std::move(filled.error()));
    }
    const std::size_t count = std::min(wanted - copied, unread().size());
    std::memcpy(buffer.data() + copied, unread().data(), count);
    consume(count);
    copied += count;
  }
  frame_left_ -= wanted;
  bytes_read = static_cast<std::uint32_t>(wanted);
  const bool message_done = frame_left_ == 0 && frame_->fin;
  if (frame_left_ == 0) {
    in_message_ = !frame_->fin;
    frame_.reset();
  }
  if (message_is_text_) {
    buffer_type =
        message_done ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE : WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
  } else {
    buffer_type =
        message_done ? WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE : WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE;
  }
  return 0;
}

std::uint32_t WebSocket::close(std::uint16_t status, std::span<const std::uint8_t> reason) {
  if (failure_ != 0) return failure();
  if (reason.size() > kMaxCloseReason) return kErrorInvalidParameter;
  if (!close_sent_) {
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status)};
    payload.insert(payload.end(), reason.begin(), reason.end());
    const std::uint64_t sequence = queue(Opcode::Close, true, payload);
    close_sent_ = true;
    keepalive_.cancel();
    if (const auto code = wait_written(sequence, after(kSendTimeout))) return code;
  }
  // The server's close frame ends the handshake; data still on its way is dropped. A server
  // that does not answer only costs the bounded wait.
  const Deadline deadline = after(kCloseReplyTimeout);
  std::array<std::uint8_t, 4096> scratch{};
  while (!close_received_) {
    std::uint32_t bytes = 0;
    std::uint32_t type = 0;
    if (receive_piece(scratch, bytes, type, deadline) != 0) break;
  }
  keepalive_.cancel();
  transport_->close();
  return 0;
}

}  // namespace platform::winhttp::posix
