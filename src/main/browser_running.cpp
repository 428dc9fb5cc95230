// Whether the browser holds the profile, judged by its lock file. The file is only looked at:
// never created, written or kept open.
#include "main/browser_running.h"

#include "common/path_join.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/native_text.h"

namespace wendrel {

bool is_browser_running(const std::filesystem::path& profile_directory) {
  const std::filesystem::path lock_file = common::join_path(profile_directory, "parent.lock");
  auto metadata = platform::query_metadata_of_held_file(lock_file);
  if (!metadata || metadata->is_directory) {
    platform::print_line("No lock file found at " + platform::display_form(lock_file));
    return false;
  }
  auto opened = platform::open_lock_file_shared_read(lock_file);
  if (!opened) {
    platform::print_line("Corvane is running: " + platform::io_error_text(opened.error()));
    platform::print_line("Corvane is running");
    return true;
  }
  platform::print_line("Corvane is not running");
  return false;
}

}  // namespace wendrel
