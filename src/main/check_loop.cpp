// The worker thread's endless cycle: running check, preferences, push exchange, launch, pause.
#include "main/check_loop.h"

#include <string>

#include "main/browser_launch.h"
#include "main/browser_running.h"
#include "main/check_interval.h"
#include "main/error_explanations.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "preferences/preferences_rewrite.h"
#include "preferences/push_preferences.h"
#include "pushconnection/failure_explanation.h"
#include "pushconnection/push_exchange.h"

namespace wendrel {
namespace {

// Follows an error line with its cause in words, when they are asked for and there are any.
void print_cause(bool explain, const std::optional<std::string>& words) {
  if (explain && words) platform::print_error_line(explanation_line(kWorkerCauseLead, *words));
}

// One cycle up to the pause; every outcome leads to the same pause. With `explain`, an error line
// whose failure has a cause is followed by the cause in words.
void run_cycle(const std::filesystem::path& profile_directory, const std::filesystem::path& browser_executable,
               bool explain) {
  // A browser started by an earlier cycle that has ended since leaves no zombie behind.
  platform::reap_started_processes();
  platform::print_line("Checking for Corvane");
  if (is_browser_running(profile_directory)) return;
  const auto preferences = preferences::read_push_preferences(profile_directory);
  if (!preferences) {
    platform::print_error_line("Could not find uaid in prefs.js");
    print_cause(explain, preferences::describe(preferences.error()));
    return;
  }
  platform::print_line("Starting push connection");
  const auto outcome = exchange_for_profile(*preferences, profile_directory, platform::console_lines(),
                                            platform::winhttp::system_api(explain));
  if (!outcome) {
    platform::print_error_line("Push connection failed: " + pushconnection::display_text(outcome.error()));
    print_cause(explain, pushconnection::explanation(outcome.error()));
    return;
  }
  if (!*outcome) {
    platform::print_line("No notification received");
    return;
  }
  platform::print_line("Notification received - starting Corvane");
  launch_browser(browser_executable, profile_directory);
}

}  // namespace

std::expected<bool, pushconnection::PushConnectionError> exchange_for_profile(
    const preferences::PushPreferences& preferences, const std::filesystem::path& profile_directory,
    platform::LineSink& lines, platform::winhttp::Api& api) {
  const std::string_view sent_id = preferences.user_agent_id;
  // Every reply is compared with the ID sent in the hello, also after an earlier one was written.
  const auto on_user_agent_id = [&](std::string_view received_id, platform::LineSink& exchange_lines) {
    preferences::update_user_agent_id(profile_directory, sent_id, received_id, exchange_lines);
  };
  return pushconnection::wait_for_notification(preferences.server_url, sent_id, on_user_agent_id, lines, api);
}

void run_check_loop(const std::filesystem::path& profile_directory, const std::filesystem::path& browser_executable) {
  const std::optional<std::string> variable = platform::read_environment_variable(kCheckIntervalVariable);
  const std::uint64_t interval = check_interval_milliseconds(variable);
  const bool explain = explanations_requested();
  platform::print_line("Starting check loop");
  for (;;) {
    run_cycle(profile_directory, browser_executable, explain);
    platform::print_line("Sleeping for " + std::to_string(interval) + "ms");
    platform::sleep_milliseconds(interval);
  }
}

}  // namespace wendrel
