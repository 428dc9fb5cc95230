// The preferences tests' child mode "prefs-driver": runs the preferences operations in a process
// of their own, so that tests see their output lines and can kill them part-way:
//   read PROFILE                  prints server_url=... and user_agent_id=...; 3 on failure
//   update PROFILE SENT RECEIVED  update_user_agent_id
//   update-limited PROFILE SENT RECEIVED BYTES
//                                 update_user_agent_id with files limited to BYTES (POSIX)
//   rewrite-loop PROFILE ID ID    rewrites prefs.js with the two IDs in turn until killed
//   pause-at STEP PROFILE ID      rewrites prefs.js with ID and waits for good at STEP
//   end-at STEP PROFILE ID        rewrites prefs.js with ID on a thread, ends rewrites while it
//                                 is held at STEP, prints "ended", lets it go on and prints
//                                 "rewritten" or "failed: <error>"
//   end-while-naming PROFILE ID   rewrites prefs.js with ID on a thread, every name it draws
//                                 for its copy taken; ends rewrites at the tenth draw, prints
//                                 "ended", then "draws=<n>" and "failed: <error>" or "rewritten"
// Every argument is %XX-encoded (see child_process.h).
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "argument_decoding.h"
#include "driver_limits.h"
#include "platform/console.h"
#include "preferences/preferences_rewrite.h"
#include "preferences/preferences_rewrite_internal.h"
#include "preferences/push_preferences.h"
#include "rewrite_pause.h"
#include "support/child_mode.h"

namespace {

int run(const std::vector<std::string>& args) {
  using test_support::decode_argument;
  using test_support::decode_path;
  const std::string command = args.empty() ? "" : args[0];
  if (command == "read" && args.size() == 2) {
    const auto preferences = preferences::read_push_preferences(decode_path(args[1]));
    if (!preferences) return 3;
    platform::print_line("server_url=" + preferences->server_url);
    platform::print_line("user_agent_id=" + preferences->user_agent_id);
    return 0;
  }
  if (command == "update" && args.size() == 4) {
    preferences::update_user_agent_id(decode_path(args[1]), decode_argument(args[2]), decode_argument(args[3]));
    return 0;
  }
  if (command == "update-limited" && args.size() == 5) {
    if (!test_support::limit_file_size(std::stoull(args[4]))) return 5;
    preferences::update_user_agent_id(decode_path(args[1]), decode_argument(args[2]), decode_argument(args[3]));
    return 0;
  }
  if (command == "rewrite-loop" && args.size() == 4) {
    const auto profile = decode_path(args[1]);
    const std::string ids[2] = {decode_argument(args[2]), decode_argument(args[3])};
    // Tells the test that start-up is over and the first rewrite begins.
    platform::print_line("rewriting");
    for (std::size_t round = 0;; ++round) {
      if (auto rewritten = preferences::rewrite_preferences(profile, ids[round % 2]); !rewritten) {
        platform::print_error_line(preferences::message(rewritten.error()));
        return 4;
      }
    }
  }
  if (command == "pause-at" && args.size() == 4) {
    if (!test_support::pause_rewrites_at(args[1])) return 2;
    if (auto rewritten = preferences::rewrite_preferences(decode_path(args[2]), decode_argument(args[3])); !rewritten) {
      platform::print_error_line(preferences::message(rewritten.error()));
      return 4;
    }
    return 0;
  }
  if (command == "end-at" && args.size() == 4) {
    if (!test_support::hold_rewrites_at(args[1])) return 2;
    std::expected<void, preferences::RewriteError> rewritten;
    std::thread rewriting(
        [&] { rewritten = preferences::rewrite_preferences(decode_path(args[2]), decode_argument(args[3])); });
    test_support::wait_for_held_rewrite();
    platform::print_line(preferences::end_rewrites() ? "ended" : "ended before its removal was done");
    test_support::release_held_rewrite();
    rewriting.join();
    platform::print_line(rewritten ? std::string("rewritten") : "failed: " + preferences::message(rewritten.error()));
    return 0;
  }
  if (command == "end-while-naming" && args.size() == 3) {
    const std::filesystem::path profile = decode_path(args[1]);
    std::promise<void> tenth_draw;
    std::promise<void> ended;
    const std::shared_future<void> ended_then = ended.get_future().share();
    int draws = 0;
    // One name only, which the test has taken; the tenth draw waits for the end of rewrites.
    const preferences::TemporaryNameDraw draw = [&] {
      if (++draws == 10) {
        tenth_draw.set_value();
        ended_then.wait();
      }
      return std::string("TAKEN");
    };
    std::expected<void, preferences::RewriteError> rewritten;
    std::thread rewriting(
        [&] { rewritten = preferences::rewrite_preferences_drawing(profile, decode_argument(args[2]), draw); });
    tenth_draw.get_future().wait();
    platform::print_line(preferences::end_rewrites() ? "ended" : "ended before its removal was done");
    ended.set_value();
    rewriting.join();
    platform::print_line("draws=" + std::to_string(draws));
    platform::print_line(rewritten ? std::string("rewritten") : "failed: " + preferences::message(rewritten.error()));
    return 0;
  }
  platform::print_error_line(
      "usage: prefs-driver read|update|update-limited|rewrite-loop|pause-at|end-at|end-while-naming ...");
  return 2;
}

[[maybe_unused]] const bool registered = test_support::register_child_mode("prefs-driver", &run);

}  // namespace
