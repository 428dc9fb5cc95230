// Checking the profile directory and finding the browser's executable.
#include "main/browser_location.h"

#include "common/path_join.h"
#include "main/browser_executable.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/native_text.h"
#include "platform/process.h"
#include "textfile/line_reader.h"

namespace wendrel {
namespace {

constexpr std::string_view kLastPlatformDirKey = "LastPlatformDir=";

// A failed query counts as "no", so callers cannot tell a missing file from one whose metadata
// cannot be read.
bool is_plain_file(const std::filesystem::path& path) {
  auto metadata = platform::query_metadata(path);
  return metadata && metadata->is_file;
}

}  // namespace

std::expected<void, ProfileRejected> validate_profile(const std::filesystem::path& profile_directory) {
  using Why = ProfileRejected::Why;
  auto metadata = platform::query_metadata(profile_directory);
  if (!metadata) {
    // Absence has a reason of its own; other failures carry the system's error along, so that the
    // report can name it.
    if (platform::is_not_found(metadata.error())) {
      return std::unexpected(ProfileRejected{Why::NoSuchDirectory, profile_directory});
    }
    return std::unexpected(ProfileRejected{Why::CannotRead, profile_directory, metadata.error()});
  }
  if (!metadata->is_directory) return std::unexpected(ProfileRejected{Why::NotADirectory, profile_directory});
  // Only the presence of the file is tested, not its contents: a profile passes even when
  // read_last_platform_dir later finds no usable line in it.
  if (!is_plain_file(common::join_path(profile_directory, "compatibility.ini"))) {
    return std::unexpected(ProfileRejected{Why::NotAProfile, profile_directory});
  }
  return {};
}

std::optional<std::filesystem::path> read_last_platform_dir(const std::filesystem::path& profile_directory) {
  const std::filesystem::path ini = common::join_path(profile_directory, "compatibility.ini");
  if (!is_plain_file(ini)) return std::nullopt;
  auto file = platform::open_existing_shared_read(ini);
  // Checked again on the open file: the name may have been replaced since.
  if (!file || !file->is_regular_file()) return std::nullopt;
  textfile::LineReader reader(*file);
  // A read error, a line that is not UTF-8 or a key line past the ceiling ends the search like
  // the end of the file.
  auto line = reader.next_line_starting_with({kLastPlatformDirKey});
  // The outer test is for a search that failed, the inner one for a search that ended without a
  // matching line.
  if (!line || !*line) return std::nullopt;
  // The line starts with the key, so substr stays in range. `value` is a view into `line`, which
  // must live until the conversion below. "LastPlatformDir=C:\Apps" with CR LF after it yields
  // "C:\Apps"; spaces are kept.
  std::string_view value = std::string_view(**line).substr(kLastPlatformDirKey.size());
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return std::filesystem::path(platform::native_from_utf8(value));
}

std::optional<std::filesystem::path> locate_browser_executable(const std::filesystem::path& profile_directory,
                                                               const std::filesystem::path& own_executable) {
  // The directory recorded in the profile comes first, and the helper's own directory serves only
  // when none could be read. If the recorded directory does not hold the browser, the search ends
  // there without trying the other.
  std::optional<std::filesystem::path> installation = read_last_platform_dir(profile_directory);
  if (!installation) {
    // A bare file name has no parent, which leaves no directory to look in.
    if (!own_executable.has_parent_path()) {
      platform::print_error_line("Couldn't determine the Corvane installation path");
      platform::print_error_line("Could not find Corvane");
      return std::nullopt;
    }
    installation = own_executable.parent_path();
  }
  std::filesystem::path executable = common::join_path(*installation, browser_executable_name());
  auto metadata = platform::query_metadata(executable);
  // Any failed query is reported as not found, a denied access included.
  if (!metadata) {
    platform::print_error_line("Could not find Corvane");
    return std::nullopt;
  }
  if (!metadata->is_file) {
    platform::print_error_line("Found Corvane path " + platform::quoted_form(executable) + " but it is not a file");
    return std::nullopt;
  }
  platform::print_line("Found Corvane at: " + platform::quoted_form(executable));
  return executable;
}

}  // namespace wendrel
