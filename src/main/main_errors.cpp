// Messages and cause words of the main flow's failures.
#include "main/main_errors.h"

#include "platform/kernel_object_cause.h"
#include "platform/native_text.h"

namespace wendrel {
namespace {

// Turns a MainFlowError into text: message gives the words of the error line, and cause_words the
// system's words behind a failed object call, if there are any. message visits the variant with
// Overloaded, which merges one lambda per alternative into a single callable, so an alternative
// added without its lambda fails to compile.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

std::string rejection(const ProfileRejected& rejected) {
  std::string shown = platform::display_form(rejected.directory);
  switch (rejected.why) {
    case ProfileRejected::Why::NoSuchDirectory: return "no such directory: " + shown;
    case ProfileRejected::Why::CannotRead: {
      std::string text = "cannot read " + shown;
      // The error is optional; without one the text ends after the path.
      if (rejected.error) text += ": " + platform::io_error_text(*rejected.error);
      return text;
    }
    case ProfileRejected::Why::NotADirectory: return "not a directory: " + shown;
    case ProfileRejected::Why::NotAProfile: return "not a Corvane profile: " + shown;
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return shown;
}

}  // namespace

std::string message(const MainFlowError& error) {
  return std::visit(Overloaded{
                        [](const ObjectCallFailed& failed) {
                          return std::string(failed.call) + " failed: " + std::to_string(failed.error.code);
                        },
                        [](const NoParentDirectory&) { return std::string("this binary has no parent directory"); },
                        [](const ProfileRejected& rejected) { return rejection(rejected); },
                    },
                    error);
}

std::optional<std::string> cause_words(const MainFlowError& error) {
  const auto* failed = std::get_if<ObjectCallFailed>(&error);
  // Other failures give no cause: a profile that cannot be read already has its system error in
  // the message.
  if (failed == nullptr) return std::nullopt;
  const std::optional<platform::OsError> cause = platform::native_cause(failed->error);
  if (!cause) return std::nullopt;
  return platform::io_error_text(*cause);
}

}  // namespace wendrel
