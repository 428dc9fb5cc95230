// The main thread of wendrel: a stop request, or a helper that sets up its lock and stop events,
// starts the check loop on a worker thread and waits for a stop signal.
#include "main/main_flow.h"

#include <array>
#include <string>
#include <variant>

#include "main/browser_location.h"
#include "main/check_loop.h"
#include "main/command_line.h"
#include "main/error_explanations.h"
#include "main/instance_objects.h"
#include "main/object_name.h"
#include "platform/console.h"
#include "platform/kernel_objects.h"
#include "platform/native_text.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "preferences/preferences_rewrite.h"

namespace wendrel {
namespace {

constexpr int kStatusSuccess = 0;
constexpr int kStatusError = 1;

void print_error_message(const std::string& message) { platform::print_error_line("wendrel: " + message); }

// The helper directory, the folder of the program's own executable, as run_main found it once;
// or why it has none. It takes part in every object name.
using HelperDirectory = std::expected<std::filesystem::path, NoParentDirectory>;

// Where the main flow's error lines go, and whether each is followed by the words of its cause.
class ErrorLines {
 public:
  explicit ErrorLines(bool explain) : explain_(explain) {}

  void report(const MainFlowError& error) const {
    print_error_message(message(error));
    if (!explain_) return;
    if (const std::optional<std::string> words = cause_words(error)) {
      platform::print_error_line(explanation_line(kMainCauseLead, *words));
    }
  }

 private:
  bool explain_;
};

int run_stop_request(const Args& args, const HelperDirectory& helper_directory, const ErrorLines& errors) {
  if (!helper_directory) {
    errors.report(helper_directory.error());
    return kStatusError;
  }
  if (auto stopped = request_stop(*helper_directory, args.profile); !stopped) {
    errors.report(stopped.error());
    return kStatusError;
  }
  return kStatusSuccess;
}

// The helper proper. Handles are declared in creation order, so that they close newest first on
// every return, the profile lock last.
int run_helper(const std::filesystem::path& profile_directory, const std::filesystem::path& own_executable,
               const HelperDirectory& helper_directory, const ErrorLines& errors) {
  if (auto valid = validate_profile(profile_directory); !valid) {
    errors.report(valid.error());
    return kStatusError;
  }
  const std::optional<std::filesystem::path> browser_executable =
      locate_browser_executable(profile_directory, own_executable);
  if (!browser_executable) return kStatusError;

  if (!helper_directory) {
    errors.report(helper_directory.error());
    return kStatusError;
  }
  auto lock = take_profile_lock(*helper_directory, profile_directory);
  if (!lock) {
    errors.report(lock.error());
    return kStatusError;
  }
  if (std::holds_alternative<AlreadyHeld>(*lock)) return kStatusSuccess;

  auto profile_stop = create_profile_stop_event(*helper_directory, profile_directory);
  if (!profile_stop) {
    errors.report(profile_stop.error());
    return kStatusError;
  }
  auto installation_stop = create_installation_stop_event(*helper_directory);
  if (!installation_stop) {
    errors.report(installation_stop.error());
    return kStatusError;
  }

  platform::print_line("Starting to fetch notifications \U0001F980 \U0001F98A");
  platform::print_line("profile: " + platform::display_form(profile_directory));

  auto worker = platform::start_thread(
      [profile = profile_directory, browser = *browser_executable] { run_check_loop(profile, browser); },
      platform::kWorkerStackReservation);
  if (!worker) {
    print_error_message("cannot start the check loop thread: " + platform::io_error_text(worker.error()));
    return kStatusError;
  }

  platform::print_line("Waiting for stop signal");
  const std::array<const platform::KernelObject*, 2> stop_events = {&*profile_stop, &*installation_stop};
  const std::uint32_t woken = platform::WaitForMultipleObjects(stop_events, false, platform::kInfinite);
  // The process ends with the worker wherever it is: a copy of prefs.js that it has named but not
  // yet renamed must not stay behind in the profile. That removal is best effort within a bound:
  // on a mount that does not answer, the stop must still end the process.
  static_cast<void>(preferences::end_rewrites());
  if (woken == platform::kWaitObject0 || woken == platform::kWaitObject0 + 1) return kStatusSuccess;
  print_error_message("WaitForMultipleObjects returned " + std::to_string(woken));
  return kStatusError;
}

}  // namespace

int run_main(const std::vector<platform::NativeString>& arguments) {
  const CommandDefinition definition = build_command_definition();
  auto parsed = parse_arguments(definition, arguments);
  if (const auto* exit = std::get_if<ParserExit>(&parsed)) {
    platform::write_line(exit->to_standard_error ? platform::Stream::Error : platform::Stream::Output, exit->text);
    return exit->status;
  }
  const Args& args = std::get<Args>(parsed);

  auto own_executable = platform::current_executable_path();
  if (!own_executable) {
    platform::print_error_line("Missing executable name");
    return kStatusError;
  }
  const HelperDirectory helper_directory = helper_directory_of(*own_executable);
  const ErrorLines errors(explanations_requested());
  if (args.stop) return run_stop_request(args, helper_directory, errors);
  return run_helper(*args.profile, *own_executable, helper_directory, errors);
}

}  // namespace wendrel
