// Starting the browser on the profile after a notification.
#include "main/browser_launch.h"

#include <vector>

#include "platform/console.h"
#include "platform/native_text.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace wendrel {

void launch_browser(const std::filesystem::path& browser_executable, const std::filesystem::path& profile_directory) {
  platform::print_line("Launching corvane");
  // The directory must directly follow --profile, as its value. It goes in native form, without a
  // trip through UTF-8 that could alter a name that is not valid Unicode.
  const std::vector<platform::NativeString> arguments = {
      platform::native_from_utf8("--receive-push-messages"),
      platform::native_from_utf8("--profile"),
      profile_directory.native(),
  };
  const auto started = platform::start_process(browser_executable, arguments);
  // The result covers the start alone, and the caller learns of a failure only through this line.
  if (!started) platform::print_error_line("Error launching Corvane: " + platform::io_error_text(started.error()));
}

}  // namespace wendrel
