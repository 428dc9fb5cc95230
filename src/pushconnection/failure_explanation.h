// A push connection failure in words: what the system says its code stands for, and what the
// layer under the failed call saw.
#pragma once

#include <optional>
#include <string>

#include "platform/winhttp_cause.h"
#include "pushconnection/push_connection_error.h"

namespace pushconnection {

// The cause alone: which step failed, what it addressed and what was said. Text from outside
// (a status line, a certificate subject, a library's words) is copied as it came; the caller
// escapes the whole line.
[[nodiscard]] std::string describe_cause(const platform::winhttp::FailureCause& cause);

// The code's words and the cause's, joined by "; "; nothing when the error has neither.
[[nodiscard]] std::optional<std::string> explanation(const PushConnectionError& error);

}  // namespace pushconnection
