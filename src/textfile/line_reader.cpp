// Reads a text file line by line through an 8 KiB buffer, the way the profile's files are read.
#include "textfile/line_reader.h"

#include <algorithm>
#include <cstring>

namespace textfile {

std::expected<void, LineReadError> LineReader::refill() {
  // A CR at the end of the buffer may still turn out to precede an LF: it is kept.
  const std::size_t kept = filled_ - position_;
  if (kept != 0) std::memmove(buffer_.data(), buffer_.data() + position_, kept);
  position_ = 0;
  filled_ = kept;
  auto count = file_.read(std::span<char>(buffer_).subspan(kept));
  if (!count) return std::unexpected(LineReadError{LineReadError::Kind::ReadFailed, count.error()});
  if (*count == 0) at_end_ = true;
  filled_ += *count;
  return {};
}

std::expected<std::optional<LinePiece>, LineReadError> LineReader::next_piece() {
  for (;;) {
    // Refilled when empty, and when all that is left is a CR whose next byte is unknown.
    if (!at_end_ && filled_ - position_ <= 1) {
      if (auto refilled = refill(); !refilled) return std::unexpected(refilled.error());
    }
    const char* begin = buffer_.data() + position_;
    const char* end = buffer_.data() + filled_;
    if (begin == end) {
      // At the end of the file: a last line without LF still counts (a CR there stays part of it).
      if (!in_line_) return std::nullopt;
      in_line_ = false;
      const bool whole = validator_.complete();
      validator_.reset();
      if (!whole) return std::unexpected(LineReadError{LineReadError::Kind::NotUtf8, std::nullopt});
      return LinePiece{.bytes = {}, .ends_line = true};
    }
    const char* newline = std::find(begin, end, '\n');
    const bool ends_line = newline != end;
    const char* piece_end = newline;
    if (piece_end != begin && piece_end[-1] == '\r' && (ends_line || !at_end_)) --piece_end;
    if (!ends_line && piece_end == begin) continue;  // only the undecided CR: read on
    const std::string_view bytes(begin, static_cast<std::size_t>(piece_end - begin));
    position_ = static_cast<std::size_t>((ends_line ? newline + 1 : piece_end) - buffer_.data());
    const bool valid = validator_.feed(bytes) && (!ends_line || validator_.complete());
    if (ends_line) validator_.reset();
    in_line_ = !ends_line;
    if (!valid) return std::unexpected(LineReadError{LineReadError::Kind::NotUtf8, std::nullopt});
    return LinePiece{.bytes = bytes, .ends_line = ends_line};
  }
}

std::expected<std::optional<std::string>, LineReadError> LineReader::next_line_starting_with(
    std::initializer_list<std::string_view> prefixes, std::size_t ceiling) {
  std::size_t decisive_length = 0;
  for (const std::string_view prefix : prefixes) decisive_length = std::max(decisive_length, prefix.size());
  std::string line;
  // Undecided until the first decisive_length bytes of the line are known.
  enum class Holding : std::uint8_t { Undecided, Held, PassedOver } holding = Holding::Undecided;
  for (;;) {
    auto piece = next_piece();
    if (!piece) return std::unexpected(piece.error());
    if (!*piece) return std::nullopt;
    if (holding != Holding::PassedOver) {
      line.append((*piece)->bytes);
      if (holding == Holding::Undecided && (line.size() >= decisive_length || (*piece)->ends_line)) {
        const bool wanted =
            std::ranges::any_of(prefixes, [&](std::string_view prefix) { return line.starts_with(prefix); });
        holding = wanted ? Holding::Held : Holding::PassedOver;
        if (!wanted) line = std::string();  // its memory goes back too
      }
      if (holding == Holding::Held && line.size() > ceiling) {
        return std::unexpected(LineReadError{LineReadError::Kind::TooLong, std::nullopt});
      }
    }
    if ((*piece)->ends_line) {
      if (holding == Holding::Held) return line;
      line.clear();
      holding = Holding::Undecided;
    }
  }
}

}  // namespace textfile
