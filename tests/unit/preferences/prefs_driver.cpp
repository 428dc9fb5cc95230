// Runs the preferences operations in a process of their own, so that tests see their output
// lines and can kill them part-way:
//   prefs_driver read PROFILE                  prints server_url=... and user_agent_id=...; 3 on failure
//   prefs_driver update PROFILE SENT RECEIVED  update_user_agent_id
//   prefs_driver update-limited PROFILE SENT RECEIVED BYTES
//                                              update_user_agent_id with files limited to BYTES (POSIX)
//   prefs_driver rewrite-loop PROFILE ID ID    rewrites prefs.js with the two IDs in turn until killed
//   prefs_driver pause-at STEP PROFILE ID      rewrites prefs.js with ID and waits for good at STEP
//   prefs_driver end-at STEP PROFILE ID        rewrites prefs.js with ID on a thread, ends rewrites
//                                              while it is held at STEP, prints "ended", lets it
//                                              go on and prints "rewritten" or "failed: <error>"
// Every argument is %XX-encoded (see child_process.h).
#include <expected>
#include <string>
#include <thread>

#include "argument_decoding.h"
#include "driver_limits.h"
#include "platform/console.h"
#include "preferences/preferences_rewrite.h"
#include "preferences/push_preferences.h"
#include "rewrite_pause.h"

int main(int argc, char** argv) {
  using test_support::decode_argument;
  using test_support::decode_path;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "read" && argc == 3) {
    const auto preferences = preferences::read_push_preferences(decode_path(argv[2]));
    if (!preferences) return 3;
    platform::print_line("server_url=" + preferences->server_url);
    platform::print_line("user_agent_id=" + preferences->user_agent_id);
    return 0;
  }
  if (command == "update" && argc == 5) {
    preferences::update_user_agent_id(decode_path(argv[2]), decode_argument(argv[3]), decode_argument(argv[4]));
    return 0;
  }
  if (command == "update-limited" && argc == 6) {
    if (!test_support::limit_file_size(std::stoull(argv[5]))) return 5;
    preferences::update_user_agent_id(decode_path(argv[2]), decode_argument(argv[3]), decode_argument(argv[4]));
    return 0;
  }
  if (command == "rewrite-loop" && argc == 5) {
    const auto profile = decode_path(argv[2]);
    const std::string ids[2] = {decode_argument(argv[3]), decode_argument(argv[4])};
    // Tells the test that start-up is over and the first rewrite begins.
    platform::print_line("rewriting");
    for (std::size_t round = 0;; ++round) {
      if (auto rewritten = preferences::rewrite_preferences(profile, ids[round % 2]); !rewritten) {
        platform::print_error_line(rewritten.error());
        return 4;
      }
    }
  }
  if (command == "pause-at" && argc == 5) {
    if (!test_support::pause_rewrites_at(argv[2])) return 2;
    if (auto rewritten = preferences::rewrite_preferences(decode_path(argv[3]), decode_argument(argv[4])); !rewritten) {
      platform::print_error_line(rewritten.error());
      return 4;
    }
    return 0;
  }
  if (command == "end-at" && argc == 5) {
    if (!test_support::hold_rewrites_at(argv[2])) return 2;
    std::expected<void, std::string> rewritten;
    std::thread rewriting(
        [&] { rewritten = preferences::rewrite_preferences(decode_path(argv[3]), decode_argument(argv[4])); });
    test_support::wait_for_held_rewrite();
    preferences::end_rewrites();
    platform::print_line("ended");
    test_support::release_held_rewrite();
    rewriting.join();
    platform::print_line(rewritten ? std::string("rewritten") : "failed: " + rewritten.error());
    return 0;
  }
  platform::print_error_line("usage: prefs_driver read|update|update-limited|rewrite-loop|pause-at|end-at ...");
  return 2;
}
