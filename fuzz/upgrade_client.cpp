// Opening the loopback targets' upgrades.
#include "upgrade_client.h"

#include <sstream>

#include "fuzz_check.h"

namespace fuzz {
namespace {

// Builds one client upgrade to a given port with fixed session settings, and hands it over only if
// it reports no failed step after construction.
constexpr std::uint32_t kAccessTypeNoProxy = 1;

}  // namespace

std::unique_ptr<test_support::Upgrade> open_upgrade(std::uint16_t port) {
  test_support::SessionSettings settings;
  settings.agent = "wendrel fuzz";
  settings.access_type = kAccessTypeNoProxy;
  test_support::UpgradeTarget target;
  target.port = port;
  auto upgrade = std::make_unique<test_support::Upgrade>(platform::winhttp::system_api(), target, settings);
  // Streamed to text so that a failure report shows which step stopped.
  std::ostringstream step;
  step << upgrade->failed_step;
  check(upgrade->failed_step == test_support::UpgradeStep::None, "the upgrade could not be opened", step.str());
  return upgrade;
}

}  // namespace fuzz
