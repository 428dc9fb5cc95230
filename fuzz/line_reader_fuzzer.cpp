// The line reader of the profile's files, piece by piece and line by line with a ceiling.
//
// The input's first byte picks the ceiling, its first line lists the prefixes of the lines to
// hold (separated by '|'), the rest is the file. Properties, against the whole file split into
// lines: the pieces of each line join to exactly that line, up to the first line that is not
// UTF-8, which ends the reading with that error; and the held lines are exactly the lines that
// start with a prefix, in order, with reading ended by the first line that is not UTF-8 or that
// would be held and is longer than the ceiling.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "file_lines.h"
#include "fuzz_check.h"
#include "platform/files.h"
#include "scratch_directory.h"
#include "textfile/line_reader.h"

namespace {

using Kind = textfile::LineReadError::Kind;

platform::ReadOnlyFile open_file(const std::filesystem::path& path) {
  auto file = platform::open_existing_shared_read(path);
  fuzz::check(file.has_value(), "the scratch file cannot be opened");
  return std::move(*file);
}

void check_pieces(const std::filesystem::path& path, const std::vector<std::string>& lines, std::string_view content) {
  platform::ReadOnlyFile file = open_file(path);
  textfile::LineReader reader(file);
  for (const std::string& line : lines) {
    const bool valid = common::is_valid_utf8(line);
    std::string joined;
    for (;;) {
      auto piece = reader.next_piece();
      if (!piece) {
        fuzz::check(!valid && piece.error().kind == Kind::NotUtf8, "a line ends the reading with the wrong error", line,
                    content);
        fuzz::check(line.starts_with(joined), "pieces before an error are not the line's bytes", line, joined);
        return;
      }
      fuzz::check(piece->has_value(), "the reading ends before the last line", line, content);
      joined += (*piece)->bytes;
      if ((*piece)->ends_line) break;
    }
    fuzz::check(valid, "a line that is not UTF-8 is handed over whole", line, content);
    fuzz::check(joined == line, "a line's pieces do not join to the line", joined, line);
  }
  auto end = reader.next_piece();
  fuzz::check(end.has_value() && !end->has_value(), "the reading goes on after the last line", content);
}

bool starts_with_any(std::string_view line, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

void check_held_lines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                      const std::vector<std::string>& prefixes, std::size_t ceiling, std::string_view content) {
  platform::ReadOnlyFile file = open_file(path);
  textfile::LineReader reader(file);
  std::vector<std::string_view> views(prefixes.begin(), prefixes.end());
  // The reader takes its prefixes as a list written out at the call.
  const auto next = [&] {
    switch (views.size()) {
      case 1: return reader.next_line_starting_with({views[0]}, ceiling);
      case 2: return reader.next_line_starting_with({views[0], views[1]}, ceiling);
      default: return reader.next_line_starting_with({views[0], views[1], views[2]}, ceiling);
    }
  };
  for (const std::string& line : lines) {
    const bool valid = common::is_valid_utf8(line);
    const bool held = starts_with_any(line, prefixes);
    const bool too_long = held && line.size() > ceiling;
    if (valid && !held) continue;
    auto got = next();
    if (valid && !too_long) {
      fuzz::check(got.has_value() && got->has_value(), "a line to hold is not handed over", line, content);
      fuzz::check(**got == line, "a held line is not the line", **got, line);
      continue;
    }
    // A line both too long and not UTF-8 ends with whichever shows first.
    fuzz::check(!got.has_value(), "a line that must end the reading does not", line, content);
    const Kind kind = got.error().kind;
    fuzz::check((!valid && kind == Kind::NotUtf8) || (too_long && kind == Kind::TooLong),
                "the reading ends with the wrong error", line, content);
    return;
  }
  auto end = next();
  fuzz::check(end.has_value() && !end->has_value(), "a line is held that starts with no prefix", content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t ceiling = std::size_t{data[0]} * 97;  // 0 to 24735: below and above the buffer
  const std::string_view input = fuzz::as_text(data + 1, size - 1);
  const std::size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  std::vector<std::string> prefixes;
  std::string_view list = input.substr(0, split);
  while (prefixes.size() < 3) {
    const std::size_t bar = list.find('|');
    prefixes.emplace_back(list.substr(0, bar));
    if (bar == std::string_view::npos) break;
    list.remove_prefix(bar + 1);
  }
  const std::string_view content = input.substr(split + 1);

  const std::filesystem::path path = fuzz::scratch_directory() / "lines.txt";
  fuzz::write_file(path, content);
  const std::vector<std::string> lines = fuzz::split_lines(content);
  check_pieces(path, lines, content);
  check_held_lines(path, lines, prefixes, ceiling, content);
  return 0;
}
