// One line of the kernel's list of held file locks.
#include "platform/posix/lock_list_line.h"

#include <string_view>
#include <vector>

#include "platform/posix/whole_number.h"

namespace platform::posix {
namespace {

// The returned fields are views into the caller's text, so they hold only as long as that buffer
// does.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while (position < line.size()) {
    while (position < line.size() && (line[position] == ' ' || line[position] == '\t')) ++position;
    const std::size_t start = position;
    while (position < line.size() && line[position] != ' ' && line[position] != '\t') ++position;
    // Trailing blanks leave position equal to start at the end of the line, and this test keeps
    // them from adding an empty field.
    if (position > start) fields.push_back(line.substr(start, position - start));
  }
  return fields;
}

}  // namespace

std::optional<ListedFlock> parse_listed_flock(std::string_view line) {
  // A waiting request has "->" after the number, which shifts its fields so that it never parses.
  const std::vector<std::string_view> fields = split_fields(line);
  if (fields.size() < 6 || fields[1] != "FLOCK" || (fields[3] != "WRITE" && fields[3] != "READ")) return std::nullopt;
  const std::string_view id = fields[5];
  const std::size_t first_colon = id.find(':');
  // Without a first colon, npos + 1 wraps to 0 and this search finds nothing either, so one check
  // afterwards covers both.
  const std::size_t second_colon = id.find(':', first_colon + 1);
  if (first_colon == std::string_view::npos || second_colon == std::string_view::npos) return std::nullopt;
  ListedFlock lock;
  lock.write = fields[3] == "WRITE";
  // An unreadable or negative pid, such as -1, becomes 0 and the lock is still reported; only a
  // bad device or inode number rejects the line.
  if (!parse_whole_number(fields[4], 10, lock.pid) || lock.pid < 0) lock.pid = 0;
  // For "fe:00:10954087" the colons are at 2 and 5, giving major 254, minor 0 and inode 10954087.
  if (!parse_whole_number(id.substr(0, first_colon), 16, lock.major_number) ||
      !parse_whole_number(id.substr(first_colon + 1, second_colon - first_colon - 1), 16, lock.minor_number) ||
      !parse_whole_number(id.substr(second_colon + 1), 10, lock.inode)) {
    return std::nullopt;
  }
  return lock;
}

}  // namespace platform::posix
