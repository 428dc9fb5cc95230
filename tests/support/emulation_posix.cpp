// Telling qemu-user from a native run on POSIX.
#include <unistd.h>

#include <array>
#include <string>

#include "support/emulation.h"

namespace test_support {
namespace {

// The target of a symbolic link; empty when it cannot be read.
std::string link_target(const std::string& link) {
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  return std::string(target.data(), static_cast<std::size_t>(length));
}

}  // namespace

bool runs_under_qemu_user() {
  // qemu-user rewrites the answer for /proc/self/exe (and /proc/<pid>/exe) to the emulated
  // program, but not for the same link reached through the thread's task directory, which the
  // kernel answers with the emulator itself. Natively both name the same file.
  static const bool emulated = [] {
    const std::string claimed = link_target("/proc/self/exe");
    const std::string actual = link_target("/proc/self/task/" + std::to_string(::gettid()) + "/exe");
    return !claimed.empty() && !actual.empty() && claimed != actual;
  }();
  return emulated;
}

}  // namespace test_support
