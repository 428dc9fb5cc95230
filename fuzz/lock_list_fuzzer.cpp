// Reading lines of the kernel's list of held file locks (/proc/locks, and the "lock:" lines of a
// process's fdinfo), by which the running check tells whether another program holds a flock.
//
// The input is a list, one line per LF. Properties, for each line: blanks and tabs part fields
// alike; a line that shows a held flock, written out again in the kernel's own form, reads the
// same; and the same line as a waiting request ("->" after the number) never reads as held.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "platform/posix/lock_list_line.h"

namespace {

using platform::posix::ListedFlock;
using platform::posix::parse_listed_flock;

bool same(const std::optional<ListedFlock>& a, const std::optional<ListedFlock>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->write == b->write && a->pid == b->pid && a->major_number == b->major_number &&
                a->minor_number == b->minor_number && a->inode == b->inode);
}

std::string hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text.size() < 2 ? "0" + text : text;
}

void check_line(std::string_view line) {
  const std::optional<ListedFlock> read = parse_listed_flock(line);
  std::string with_blanks(line);
  for (char& c : with_blanks) c = c == '\t' ? ' ' : c;
  fuzz::check(same(read, parse_listed_flock(with_blanks)), "a tab parts fields unlike a blank", line);
  if (!read) return;

  const std::string written = "7: FLOCK  ADVISORY  " + std::string(read->write ? "WRITE" : "READ") + " " +
                              std::to_string(read->pid) + " " + hex(read->major_number) + ":" +
                              hex(read->minor_number) + ":" + std::to_string(read->inode) + " 0 EOF";
  fuzz::check(same(read, parse_listed_flock(written)), "a held flock written out again reads otherwise", line, written);

  const std::size_t start = line.find_first_not_of(" \t");
  const std::size_t end = line.find_first_of(" \t", start);
  const std::string waiting = std::string(line.substr(0, end)) + " ->" + std::string(line.substr(end));
  fuzz::check(!parse_listed_flock(waiting).has_value(), "a waiting request reads as a held flock", line, waiting);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    check_line(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
