// The profile lock, the two stop events and the stop request.
#include "main/instance_objects.h"

#include <cstdint>

#include "common/utf.h"
#include "main/object_name.h"

namespace wendrel {
namespace {

// Builds the named mutex and events through which helper processes exclude and stop one another.
// Both sides get their names from format_object_name, so a stop request reaches a helper only when
// both pass the same directories. A starting helper takes the profile lock first and creates its
// two stop events after it; request_stop, run from another process, opens one of those events and
// sets it. A failed call comes back as ObjectCallFailed.
struct AccessEntry {
  std::uint32_t mask;
  std::string_view account;
};

// Authenticated users may wait on the event and signal it; system and administrators have all
// event access.
constexpr AccessEntry kInstallationStopEventAccess[] = {
    {0x00100002, "AU"},
    {0x001F0003, "SY"},
    {0x001F0003, "BA"},
};

// The record keeps `call` as a view, so pass a string literal or other text that outlives the
// error.
std::unexpected<ObjectCallFailed> failed(std::string_view call, const platform::KernelObjectError& error) {
  return std::unexpected(ObjectCallFailed{call, error});
}

}  // namespace

std::string installation_stop_event_security() {
  std::string text = "D:";
  for (const AccessEntry& entry : kInstallationStopEventAccess) {
    // The mask is written in decimal: 0x00100002, kSynchronize plus kEventModifyState, gives
    // "(A;;1048578;;;AU)".
    text += "(A;;" + std::to_string(entry.mask) + ";;;" + std::string(entry.account) + ")";
  }
  return text;
}

std::expected<std::variant<platform::KernelObject, AlreadyHeld>, ObjectCallFailed> take_profile_lock(
    const std::filesystem::path& helper_directory, const std::filesystem::path& profile_directory) {
  const std::string name = format_object_name("profile", helper_directory, profile_directory);
  // The existence of the name is the lock, so the caller must keep the returned handle open for as
  // long as it serves the profile.
  auto created = platform::CreateMutexW(common::utf8_to_utf16(name), true);
  if (!created) return failed("CreateMutexW", created.error());
  if (created->already_existed) return AlreadyHeld{};  // the handle closes with `created`
  return std::move(created->object);
}

std::expected<platform::KernelObject, ObjectCallFailed> create_profile_stop_event(
    const std::filesystem::path& helper_directory, const std::filesystem::path& profile_directory) {
  const std::string name = format_object_name("stop", helper_directory, profile_directory);
  // Manual reset, initially unset: a signal sent before the helper starts to wait stays set and is
  // not lost.
  auto created = platform::CreateEventW(common::utf8_to_utf16(name), true, false);
  if (!created) return failed("CreateEventW", created.error());
  return std::move(created->object);
}

std::expected<platform::KernelObject, ObjectCallFailed> create_installation_stop_event(
    const std::filesystem::path& helper_directory) {
  const std::string name = format_object_name("stop", helper_directory, std::nullopt);
  auto descriptor = platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      common::utf8_to_utf16(installation_stop_event_security()), platform::kSddlRevision1);
  if (!descriptor) return failed("ConvertStringSecurityDescriptorToSecurityDescriptorW", descriptor.error());
  // Helpers of different profiles share this event, so finding it there already is no failure, and
  // manual reset lets one signal wake them all. The access asked for is just what the "AU" entry
  // grants; asking for more could fail when another user's helper created the event.
  auto created = platform::CreateEventExW(*descriptor, common::utf8_to_utf16(name), platform::kCreateEventManualReset,
                                          platform::kSynchronize | platform::kEventModifyState);
  if (!created) return failed("CreateEventExW", created.error());
  return std::move(created->object);
}

std::expected<void, ObjectCallFailed> request_stop(const std::filesystem::path& helper_directory,
                                                   const std::optional<std::filesystem::path>& profile_directory) {
  const std::string name = format_object_name("stop", helper_directory, profile_directory);
  auto event = platform::OpenEventW(platform::kEventModifyState, common::utf8_to_utf16(name));
  if (!event) {
    if (event.error().code == platform::kErrorFileNotFound) return {};  // no helper to stop
    return failed("OpenEventW", event.error());
  }
  // Success means that the event is set, not that the helper has ended.
  if (auto signalled = platform::SetEvent(*event); !signalled) {
    return failed("SetEvent", signalled.error());
  }
  return {};
}

}  // namespace wendrel
