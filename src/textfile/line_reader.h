// Reads a text file line by line through an 8 KiB buffer, the way the profile's files are read.
// Memory stays bounded whatever the file holds: a line is handed over in pieces, or held whole
// only when it is one the caller looks for, and then only up to a ceiling.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "textfile/utf8_validator.h"

namespace textfile {

// Far beyond any real value of the profile's files, small beside the memory of the program.
inline constexpr std::size_t kHeldLineCeiling = std::size_t{1} << 20;

// Why reading stopped before the end of the file.
struct LineReadError {
  enum class Kind : std::uint8_t { ReadFailed, NotUtf8, TooLong };
  Kind kind;
  // The error of the failed read (ReadFailed only).
  std::optional<platform::OsError> os_error;
};

// Some bytes of the current line, without its LF and a CR right before the LF. After a piece
// that ends the line the next piece belongs to the next line.
struct LinePiece {
  std::string_view bytes;  // valid until the next call
  bool ends_line = false;
};

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(platform::ReadOnlyFile& file) : file_(file) {}

  // The next piece of the current line; nullopt at the end of the file. A failed read is an
  // error, and so is a line whose bytes are not valid UTF-8, reported with the piece in which
  // that shows (earlier pieces of the line have been handed over already).
  [[nodiscard]] std::expected<std::optional<LinePiece>, LineReadError> next_piece();

  // The next line that begins with one of `prefixes`, whole; lines that do not are passed over
  // in pieces. nullopt at the end of the file. A line that would be held and is longer than
  // `ceiling` ends the reading with TooLong.
  [[nodiscard]] std::expected<std::optional<std::string>, LineReadError> next_line_starting_with(
      std::initializer_list<std::string_view> prefixes, std::size_t ceiling = kHeldLineCeiling);

 private:
  [[nodiscard]] std::expected<void, LineReadError> refill();

  platform::ReadOnlyFile& file_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool at_end_ = false;
  // Some bytes of the current line have been handed over.
  bool in_line_ = false;
  Utf8Validator validator_;
};

}  // namespace textfile
