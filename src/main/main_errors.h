// The failures of the main flow as records. The message of each error line is built from its
// record here, in one place, and so are the words of its cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/kernel_objects.h"
#include "platform/os_error.h"

namespace wendrel {

// A named kernel-object call failed: "<call> failed: <code>".
struct ObjectCallFailed {
  std::string_view call;
  platform::KernelObjectError error;
};

// The program's own executable path names no folder to build object names from.
struct NoParentDirectory {};

// The profile directory is not one the helper can serve.
struct ProfileRejected {
  enum class Why : std::uint8_t { NoSuchDirectory, CannotRead, NotADirectory, NotAProfile };
  Why why;
  std::filesystem::path directory;
  std::optional<platform::OsError> error = std::nullopt;  // why it could not be read
};

using MainFlowError = std::variant<ObjectCallFailed, NoParentDirectory, ProfileRejected>;

// The message of the error line, after "wendrel: ".
[[nodiscard]] std::string message(const MainFlowError& error);

// The system's words for what lies behind the failure, where the message does not hold them
// already; nothing otherwise.
[[nodiscard]] std::optional<std::string> cause_words(const MainFlowError& error);

}  // namespace wendrel
