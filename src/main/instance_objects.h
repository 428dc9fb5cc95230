// The profile lock, the two stop events and the stop request.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "main/main_errors.h"
#include "platform/kernel_objects.h"

namespace wendrel {

// Another helper already serves the profile; its handle has been closed again.
struct AlreadyHeld {};

// Each object's name is built from the helper directory (see helper_directory_of) and, where one
// takes part, the profile directory.

[[nodiscard]] std::expected<std::variant<platform::KernelObject, AlreadyHeld>, ObjectCallFailed> take_profile_lock(
    const std::filesystem::path& helper_directory, const std::filesystem::path& profile_directory);

[[nodiscard]] std::expected<platform::KernelObject, ObjectCallFailed> create_profile_stop_event(
    const std::filesystem::path& helper_directory, const std::filesystem::path& profile_directory);

[[nodiscard]] std::expected<platform::KernelObject, ObjectCallFailed> create_installation_stop_event(
    const std::filesystem::path& helper_directory);

// Signals the profile's stop event, or the installation's without a profile. Success also when
// no helper is running.
[[nodiscard]] std::expected<void, ObjectCallFailed> request_stop(
    const std::filesystem::path& helper_directory, const std::optional<std::filesystem::path>& profile_directory);

// The security descriptor text of the installation stop event.
[[nodiscard]] std::string installation_stop_event_security();

}  // namespace wendrel
