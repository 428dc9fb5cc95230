// The push exchange on the platform's WinHTTP, the console and prefs.js.
#include "pushconnection/push_exchange.h"

#include "platform/console.h"
#include "preferences/preferences_rewrite.h"

namespace pushconnection {
namespace {

// Binds the exchange's side effects to the real program: lines go to the platform's console and a
// received user-agent ID goes to the preferences code. The object has no state of its own. The
// last function supplies it, along with the system WinHTTP API, so that its callers pass only the
// server, the ID and the profile directory.
class SystemEffects final : public ExchangeEffects {
 public:
  void print_line(std::string_view line) override { platform::print_line(line); }
  void update_user_agent_id(const std::filesystem::path& profile_directory, std::string_view sent_id,
                            std::string_view received_id) override {
    preferences::update_user_agent_id(profile_directory, sent_id, received_id);
  }
};

}  // namespace

ExchangeEffects& system_effects() {
  // Constructed on the first call and kept until the program ends, so the returned reference stays
  // valid for callers.
  static SystemEffects effects;
  return effects;
}

std::expected<bool, PushConnectionError> wait_for_notification(std::string_view server_url,
                                                               std::string_view user_agent_id,
                                                               const std::filesystem::path& profile_directory) {
  return wait_for_notification(server_url, user_agent_id, profile_directory, platform::winhttp::system_api(),
                               system_effects());
}

}  // namespace pushconnection
