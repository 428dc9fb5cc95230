// Repeats a system call that a signal interrupted, the one retry the POSIX layer makes.
#pragma once

#include <cerrno>

namespace platform::posix {

// Calls `call` until it returns something other than -1 or fails with an errno other than
// EINTR; returns that last result, with errno as the call left it.
template <class Call>
auto retry_on_eintr(Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace platform::posix
