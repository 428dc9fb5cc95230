// The line reader on real files: lines come out whole however the 8 KiB buffer cuts them, a line
// is held only when the caller looks for it, and a held line has a ceiling.
#include "textfile/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/files.h"
#include "test_files.h"
#include "textfile/utf8_validator.h"

namespace {

using test_support::TemporaryDirectory;
using test_support::write_file;
using textfile::LineReader;
using textfile::LineReadError;

// Reads real files in scratch folders through both ways a LineReader offers: next_piece, whose
// pieces read_pieces joins into lines, and next_line_starting_with, which yields only the lines
// with a wanted prefix. The case tables build their contents from the reader's own constants, so
// that line ends, multi-byte sequences and long lines fall exactly on a limit. Both reading loops
// stop on an error, whose kind they keep, or on an empty optional, which stands for the end of the
// file. The UTF-8 validator is also tested without a file, against common::is_valid_utf8.
constexpr std::size_t kBuffer = LineReader::kBufferSize;

// A file with `content` in a scratch folder, opened for reading.
class OpenedFile {
 public:
  explicit OpenedFile(std::string_view content) {
    // The file has to be written first, because the open that follows expects one that exists.
    write_file(scratch_.path() / "f", content);
    auto opened = platform::open_existing_shared_read(scratch_.path() / "f");
    // A constructor returns no value, so a failed open is thrown; GoogleTest reports the exception
    // as a failure of the running test.
    if (!opened) throw std::runtime_error("open failed");
    file_.emplace(std::move(*opened));
  }
  platform::ReadOnlyFile& file() { return *file_; }

 private:
  // Declared before file_ and so destroyed after it: the file object goes first, then the folder.
  // In the other order Windows could refuse to delete a file that is still open.
  TemporaryDirectory scratch_;
  // Optional because the file can only be opened in the constructor's body, after its content is
  // written.
  std::optional<platform::ReadOnlyFile> file_;
};

// What one reading gave: the finished lines, the size of the longest single piece, and the error
// that ended it, if one did. After an error, the lines finished before it are still there.
struct Pieces {
  std::vector<std::string> lines;
  std::size_t largest_piece = 0;
  std::optional<LineReadError::Kind> error;
};

// Gathers pieces in `line` until one is marked as ending its line. Text without such a mark is not
// reported, so for "a\r\nb\nc" the reader must mark "c" as ended too, though no line feed follows
// it.
Pieces read_pieces(std::string_view content) {
  OpenedFile opened(content);
  LineReader reader(opened.file());
  Pieces result;
  std::string line;
  for (;;) {
    auto piece = reader.next_piece();
    // Two layers: the outer one is empty on an error, the inner one at the end of the file. The
    // error has to be looked at first.
    if (!piece) {
      result.error = piece.error().kind;
      return result;
    }
    if (!*piece) return result;
    result.largest_piece = std::max(result.largest_piece, (*piece)->bytes.size());
    line.append((*piece)->bytes);
    // The exchange moves the line out and leaves an empty string, so the next line starts from
    // nothing.
    if ((*piece)->ends_line) result.lines.push_back(std::exchange(line, {}));
  }
}

struct PieceCase {
  const char* name;
  std::string content;
  std::vector<std::string> lines;
};

// Most contents here are measured against the buffer. With kBuffer - 1 letters before "\r\n", the
// carriage return is the last byte of the first buffer and the line feed the first byte of the
// next, so the reader cannot judge the "\r" until it has read on. It is dropped only before a line
// feed; before "y" or the end of the file it belongs to the line.
std::vector<PieceCase> piece_cases() {
  const std::string full(kBuffer, 'f');
  return {
      {"empty_file", "", {}},
      {"lf_and_crlf", "a\r\nb\nc", {"a", "b", "c"}},
      {"blank_lines", "\n\r\n\n", {"", "", ""}},
      {"cr_alone_stays", "a\rb\r", {"a\rb\r"}},
      {"cr_lf_split_by_the_buffer",
       std::string(kBuffer - 1, 'x') + "\r\nnext",
       {std::string(kBuffer - 1, 'x'), "next"}},
      {"cr_at_buffer_end_without_lf", std::string(kBuffer - 1, 'x') + "\ry", {std::string(kBuffer - 1, 'x') + "\ry"}},
      {"cr_at_buffer_end_then_end_of_file",
       std::string(kBuffer - 1, 'x') + "\r",
       {std::string(kBuffer - 1, 'x') + "\r"}},
      {"lf_right_after_a_full_buffer", full + "\n" + full, {full, full}},
      {"line_of_many_buffers", std::string(5 * kBuffer + 17, 'm') + "\r\n", {std::string(5 * kBuffer + 17, 'm')}},
      {"sequence_split_by_the_buffer",
       std::string(kBuffer - 1, 'x') + "\xc3\xa9\n",
       {std::string(kBuffer - 1, 'x') + "\xc3\xa9"}},
  };
}

class LinePieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(LinePieces, JoinToTheLinesOfTheFile) {
  const Pieces pieces = read_pieces(GetParam().content);
  EXPECT_FALSE(pieces.error.has_value());
  EXPECT_EQ(pieces.lines, GetParam().lines);
  // A line of five buffers and 17 bytes must therefore come in several pieces, not as one grown
  // string.
  EXPECT_LE(pieces.largest_piece, kBuffer);
}

INSTANTIATE_TEST_SUITE_P(Files, LinePieces, ::testing::ValuesIn(piece_cases()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(LinePiecesUtf8, InvalidBytesEndTheReadingInTheirLine) {
  struct Case {
    std::string content;
    std::size_t lines_before;
  };
  // In the second case "ok\n" and the letters take 3 + kBuffer - 4 = kBuffer - 1 bytes, so the
  // sequence starts on the buffer's last byte and breaks off in the next buffer. The last case can
  // only be judged at the end of the file, where no more bytes can complete the sequence.
  for (const Case& test_case : std::vector<Case>{
           {"ok\n\xff\nnever\n", 1},
           {"ok\n" + std::string(kBuffer - 4, 'x') + "\xe2\x82\nz\n", 1},  // cut short at the buffer's end
           {std::string(3 * kBuffer, 'x') + "\xed\xa0\x80\n", 0},          // a surrogate far into the line
           {"ok\nlast \xf0\x9f", 1},                                       // incomplete at the end of the file
       }) {
    const Pieces pieces = read_pieces(test_case.content);
    EXPECT_EQ(pieces.error, LineReadError::Kind::NotUtf8);
    // The faulty line itself is not counted, nor is one after it: "never" in the first case must
    // not appear.
    EXPECT_EQ(pieces.lines.size(), test_case.lines_before);
  }
}

// The validator fed in two pieces, cut at every position, judges as the whole-text check does.
TEST(Utf8Validator, AgreesWithTheWholeTextCheckAtEveryCut) {
  // The last text gives its length, 10, because a string made from the bare literal would stop at
  // the NUL after three characters.
  const std::vector<std::string> texts = {"plain",
                                          "caf\xc3\xa9",
                                          "\xe2\x82\xac",
                                          "\xf0\x9f\xa6\x8a",
                                          "\xf4\x8f\xbf\xbf",
                                          "\xef\xbf\xbf",
                                          "\xc0\xaf",
                                          "\xc1\xbf",
                                          "\xe0\x9f\xbf",
                                          "\xed\xa0\x80",
                                          "\xed\xbf\xbf",
                                          "\xf0\x8f\xbf\xbf",
                                          "\xf4\x90\x80\x80",
                                          "\xf5\x80\x80\x80",
                                          "\xff",
                                          "\x80",
                                          "\xc3",
                                          "\xe2\x82",
                                          "a\xc3(b",
                                          "\xed\x9f\xbf",
                                          std::string("nul\0inside", 10)};
  for (const std::string& text : texts) {
    const bool expected = common::is_valid_utf8(text);
    // The cut runs up to and including the size, so the first and the last round feed one empty
    // piece. A text of three bytes is cut in four ways, at 0, 1, 2 and 3.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      textfile::Utf8Validator validator;
      const bool fed = validator.feed(text.substr(0, cut)) && validator.feed(text.substr(cut));
      // feed has to accept a sequence that is still open, since the next piece may finish it;
      // complete then tells whether one was left open at the end.
      EXPECT_EQ(fed && validator.complete(), expected) << "text " << ::testing::PrintToString(text) << " cut " << cut;
    }
  }
}

// `held` lists the lines expected before the end or the error, and an empty `error` means that the
// file is read to its end.
struct HeldCase {
  const char* name;
  std::string content;
  std::vector<std::string> held;
  std::optional<LineReadError::Kind> error;
};

std::vector<HeldCase> held_cases() {
  const std::size_t ceiling = textfile::kHeldLineCeiling;
  // "key=" takes 4 bytes, so this line is exactly as long as the ceiling. Its "\r\n" does not
  // count towards the limit, while one more "v" makes it too long and ends the reading before
  // "key=2".
  const std::string at_ceiling = "key=" + std::string(ceiling - 4, 'v');
  return {
      {"only_lines_with_a_prefix", "other\nkey=1\n key=2\nkeyring=3\nkey=4", {"key=1", "keyring=3", "key=4"}, {}},
      {"line_shorter_than_the_prefix", "ke\nk\n\nkey\n", {"key"}, {}},
      {"held_line_at_the_ceiling", at_ceiling + "\r\n", {at_ceiling}, {}},
      {"held_line_past_the_ceiling", "key=1\n" + at_ceiling + "v\nkey=2\n", {"key=1"}, LineReadError::Kind::TooLong},
      {"other_lines_have_no_ceiling", std::string(3 * ceiling, 'o') + "\nkey=after\n", {"key=after"}, {}},
      {"passed_over_lines_are_still_checked", "o \xff\nkey=1\n", {}, LineReadError::Kind::NotUtf8},
  };
}

class HeldLines : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldLines, AreTheLinesWithAPrefix) {
  OpenedFile opened(GetParam().content);
  LineReader reader(opened.file());
  std::vector<std::string> held;
  std::optional<LineReadError::Kind> error;
  for (;;) {
    // The prefixes overlap: "keyring=3" fits both and must still come once. " key=2" fits neither,
    // as the match starts at the line's first byte.
    auto line = reader.next_line_starting_with({"key", "keyring="});
    if (!line) {
      error = line.error().kind;
      break;
    }
    if (!*line) break;
    held.push_back(**line);
  }
  // Compared after an error as well, so lines given before it must not be lost.
  EXPECT_EQ(held, GetParam().held);
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Files, HeldLines, ::testing::ValuesIn(held_cases()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
