// Scans prefs.js for the push server URL and the user-agent ID by their line shape.
#include "preferences/push_preferences.h"

#include <string>

#include "common/path_join.h"
#include "platform/console.h"
#include "platform/files.h"
#include "textfile/line_reader.h"

namespace preferences {
namespace {

constexpr std::string_view kPrefix = "user_pref(\"";
constexpr std::string_view kServerUrlName = "dom.push.serverURL";
constexpr std::string_view kUserAgentIdName = "dom.push.userAgentID";

// The text between the second and the third double quote of `rest` (the line after the prefix),
// or from the second to the end when there is no third; nullopt with fewer than two.
std::optional<std::string_view> value_field(std::string_view rest) {
  const std::size_t first = rest.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = rest.find('"', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::size_t third = rest.find('"', second + 1);
  const std::size_t end = third == std::string_view::npos ? rest.size() : third;
  return rest.substr(second + 1, end - second - 1);
}

}  // namespace

std::expected<PushPreferences, ReadFailure> read_push_preferences(const std::filesystem::path& profile_directory) {
  using Kind = ReadFailure::Kind;
  auto file = platform::open_existing_shared_read(common::join_path(profile_directory, "prefs.js"));
  if (!file) return std::unexpected(ReadFailure{Kind::CannotOpen, file.error()});
  // A device, a FIFO or a socket of that name reads as no file at all, like a directory.
  if (!file->is_regular_file()) return std::unexpected(ReadFailure{Kind::NotARegularFile});
  std::optional<textfile::LineReadError> stopped;

  std::optional<std::string> server_url;
  std::optional<std::string> user_agent_id;
  textfile::LineReader reader(*file);
  const std::string server_line_start = std::string(kPrefix) + std::string(kServerUrlName);
  const std::string id_line_start = std::string(kPrefix) + std::string(kUserAgentIdName);
  for (;;) {
    // Only the two lines are held; a read error, a line that is not UTF-8 or a held line past
    // the ceiling ends the file for this reader.
    auto next = reader.next_line_starting_with({server_line_start, id_line_start});
    if (!next) stopped = next.error();
    if (!next || !*next) break;
    const std::string_view line = **next;
    const std::string_view rest = line.substr(kPrefix.size());
    if (rest.starts_with(kUserAgentIdName)) {
      const auto value = value_field(rest);
      if (!value) {
        platform::print_error_line("No userAgentID found in " + std::string(line));
        return std::unexpected(ReadFailure{Kind::RejectedEntry});
      }
      if (value->empty()) {
        platform::print_error_line("Empty userAgentID found in " + std::string(line));
        return std::unexpected(ReadFailure{Kind::RejectedEntry});
      }
      user_agent_id = std::string(*value);
    } else if (rest.starts_with(kServerUrlName)) {
      const auto value = value_field(rest);
      if (!value) {
        platform::print_error_line("No serverURL found in " + std::string(line));
        return std::unexpected(ReadFailure{Kind::RejectedEntry});
      }
      server_url = std::string(*value);
    }
  }
  if (!user_agent_id) return std::unexpected(ReadFailure{Kind::NoUserAgentId, std::nullopt, stopped});
  return PushPreferences{.server_url = server_url ? std::move(*server_url) : std::string(kDefaultPushServerUrl),
                         .user_agent_id = std::move(*user_agent_id)};
}

std::optional<std::string> describe(const ReadFailure& failure) {
  using Kind = ReadFailure::Kind;
  switch (failure.kind) {
    case Kind::CannotOpen:
      return "prefs.js could not be opened" +
             (failure.os ? ": " + platform::io_error_text(*failure.os) : std::string());
    case Kind::NotARegularFile: return "prefs.js is not a regular file";
    case Kind::NoUserAgentId: {
      std::string text = "prefs.js holds no line starting " + std::string(kPrefix) + std::string(kUserAgentIdName);
      if (!failure.stopped) return text;
      text += " before the reading stopped: ";
      switch (failure.stopped->kind) {
        case textfile::LineReadError::Kind::ReadFailed:
          text += failure.stopped->os_error ? platform::io_error_text(*failure.stopped->os_error) : "a read failed";
          break;
        case textfile::LineReadError::Kind::NotUtf8: text += "a line is not valid UTF-8"; break;
        case textfile::LineReadError::Kind::TooLong:
          text +=
              "a line that may hold an entry is longer than " + std::to_string(textfile::kHeldLineCeiling) + " bytes";
          break;
      }
      return text;
    }
    case Kind::RejectedEntry: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace preferences
