// Reading prefs.js and rewriting its user-agent ID.
//
// The input's first line is the new ID, the rest is prefs.js. Properties, against the whole
// file split into lines:
// - a read gives what the line rules give: the last ID and server values, failure for a
//   rejected line, reading stopped at the first line that is not UTF-8;
// - a failed read of the file tells a line-level reason, in words unless its line was printed,
//   and says the reading stopped early only for a file with a line it cannot hold;
// - a rewrite with an ID that cannot be written, or of a file with a line that is not UTF-8,
//   fails and leaves prefs.js as it was, byte for byte (or, for the unreadable line, copies it
//   through like every other line);
// - otherwise the new prefs.js is the old one with exactly the value fields of the rewritable ID
//   lines replaced and LF line endings: no other line changes and no user_pref line appears;
// - after such a rewrite a read gives exactly the new ID whenever every ID line was rewritable;
// - no temporary file is left in the directory.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "file_lines.h"
#include "fuzz_check.h"
#include "preferences/preferences_rewrite.h"
#include "preferences/push_preferences.h"
#include "scratch_directory.h"
#include "textfile/line_reader.h"

namespace {

constexpr std::string_view kPrefix = "user_pref(\"";
constexpr std::string_view kIdName = "dom.push.userAgentID";
constexpr std::string_view kServerName = "dom.push.serverURL";

struct ExpectedRead {
  std::optional<preferences::PushPreferences> result;
  bool every_id_line_rewritable = true;  // each line read as an ID line holds exactly 4 quotes
};

ExpectedRead expected_read(const std::vector<std::string>& lines) {
  ExpectedRead expected;
  std::optional<std::string> id;
  std::optional<std::string> server;
  for (const std::string& line : lines) {
    if (!common::is_valid_utf8(line)) break;
    if (!line.starts_with(kPrefix)) continue;
    const std::string_view rest = std::string_view(line).substr(kPrefix.size());
    const bool id_line = rest.starts_with(kIdName);
    if (!id_line && !rest.starts_with(kServerName)) continue;
    if (id_line && std::ranges::count(line, '"') != 4) expected.every_id_line_rewritable = false;
    const std::size_t first = rest.find('"');
    const std::size_t second = first == std::string_view::npos ? first : rest.find('"', first + 1);
    if (second == std::string_view::npos) return expected;
    const std::size_t third = rest.find('"', second + 1);
    const std::string_view value =
        rest.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1);
    if (id_line && value.empty()) return expected;
    (id_line ? id : server) = std::string(value);
  }
  if (id) {
    expected.result = preferences::PushPreferences{
        .server_url = server.value_or(std::string(preferences::kDefaultPushServerUrl)), .user_agent_id = *id};
  }
  return expected;
}

bool is_writable(std::string_view id) {
  const std::u32string code_points = common::utf8_to_code_points_lossy(id);
  return std::ranges::none_of(
      code_points, [](char32_t c) { return c == U'"' || c == U'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

std::string rewritten_content(const std::vector<std::string>& lines, std::string_view new_id) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.find(kIdName) != std::string::npos && std::ranges::count(line, '"') == 4) {
      const std::size_t third = line.find('"', line.find('"', line.find('"') + 1) + 1);
      const std::size_t fourth = line.find('"', third + 1);
      out += line.substr(0, third + 1);
      out += new_id;
      out += line.substr(fourth);
    } else {
      out += line;
    }
    out += '\n';
  }
  return out;
}

std::size_t count_user_pref_lines(const std::vector<std::string>& lines) {
  return static_cast<std::size_t>(
      std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("user_pref("); }));
}

// `when` and `content` show the case in a report.
void check_read(const std::filesystem::path& profile, const std::vector<std::string>& lines, std::string_view when,
                std::string_view content) {
  const auto read = preferences::read_push_preferences(profile);
  const ExpectedRead expected = expected_read(lines);
  fuzz::check(read.has_value() == expected.result.has_value(),
              read ? "a read succeeds where it must fail" : "a read fails where it must succeed", when, content);
  if (!read) {
    // The file is there and regular: a failure is about its lines, and says so unless the
    // rejected line was printed already; the reading stops early only at a line it cannot hold.
    using Kind = preferences::ReadFailure::Kind;
    const Kind kind = read.error().kind;
    fuzz::check(kind == Kind::NoUserAgentId || kind == Kind::RejectedEntry, "a written prefs.js did not open", when,
                content);
    fuzz::check(preferences::describe(read.error()).has_value() == (kind != Kind::RejectedEntry),
                "a failure's words are missing, or repeat its own line", when, content);
    const bool unholdable = std::ranges::any_of(lines, [](const std::string& line) {
      return !common::is_valid_utf8(line) || line.size() > textfile::kHeldLineCeiling;
    });
    fuzz::check(!read.error().stopped || unholdable, "the reading stopped early in a file of readable lines", when,
                content);
  }
  if (read) {
    fuzz::check(read->user_agent_id == expected.result->user_agent_id, "a read gives another user-agent ID",
                read->user_agent_id, expected.result->user_agent_id, when, content);
    fuzz::check(read->server_url == expected.result->server_url, "a read gives another server URL", read->server_url,
                expected.result->server_url, when, content);
  }
}

void check_no_temporary_file(const std::filesystem::path& profile) {
  for (const auto& entry : std::filesystem::directory_iterator(profile)) {
    fuzz::check(entry.path().filename() == "prefs.js", "a file is left beside prefs.js", entry.path().string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto [new_id, content] = fuzz::split_input(input, '\n');
  // IDs come from JSON text, which is always UTF-8.
  if (!common::is_valid_utf8(new_id)) return 0;

  const std::filesystem::path& profile = fuzz::scratch_directory();
  const std::filesystem::path prefs = profile / "prefs.js";
  fuzz::write_file(prefs, content);
  const std::vector<std::string> lines = fuzz::split_lines(content);
  check_read(profile, lines, "before the rewrite", content);

  const auto rewritten = preferences::rewrite_preferences(profile, new_id);
  check_no_temporary_file(profile);
  const std::string after = fuzz::read_file(prefs);
  const bool all_readable =
      std::ranges::all_of(lines, [](const std::string& line) { return common::is_valid_utf8(line); });
  const std::string expected = rewritten_content(lines, new_id);

  if (!is_writable(new_id)) {
    fuzz::check(!rewritten, "an ID that cannot be written was written", new_id);
  } else if (all_readable) {
    fuzz::check(rewritten.has_value(), "a rewrite of a readable file failed",
                rewritten ? "" : preferences::message(rewritten.error()));
  }
  if (!rewritten) {
    fuzz::check(after == content, "a failed rewrite changed prefs.js", content);
    return 0;
  }
  // An unreadable line may also be copied through like any other; nothing else is allowed.
  fuzz::check(after == expected, "the rewritten prefs.js is not the old one with the new ID", after, expected);
  const std::vector<std::string> new_lines = fuzz::split_lines(after);
  fuzz::check(count_user_pref_lines(new_lines) == count_user_pref_lines(lines), "the rewrite added a user_pref line");
  check_read(profile, new_lines, "after the rewrite", after);

  const ExpectedRead before = expected_read(lines);
  if (before.result && before.every_id_line_rewritable && !new_id.empty()) {
    const auto read = preferences::read_push_preferences(profile);
    fuzz::check(read && read->user_agent_id == new_id, "after a rewrite the read does not give the new ID", new_id);
  }
  return 0;
}
