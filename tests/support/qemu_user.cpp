// Detecting qemu-user: its own variable from tests/qemu-run, or the kernel's processor name,
// which the emulator passes through unchanged (uname(), which it does change, is no use here).
#include "support/qemu_user.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "support/temporary_directory.h"

namespace test_support {
namespace {

// The kernel's processor name for this build's processor; empty where none is known.
constexpr const char* built_processor() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  // An empty name makes under_qemu_user() skip the comparison with the kernel.
  return "";
#endif
}

// The ELF machine number of this build's processor (0 where none is known).
constexpr std::uint16_t built_machine() {
#if defined(__x86_64__)
  return 62;
#elif defined(__aarch64__)
  return 183;
#else
  return 0;
#endif
}

// Reads the first 20 bytes, just enough to reach the ELF machine number in bytes 18 and 19. A
// script, a shorter file or one that cannot be read gives false and is started without the
// emulator.
bool is_program_for_this_build(const std::filesystem::path& program) {
  std::ifstream file(program, std::ios::binary);
  std::array<unsigned char, 20> head{};
  if (!file.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
  if (std::memcmp(head.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      head[5] != 1)
    return false;  // little-endian
  // The low byte comes first: 0xB7 and 0x00 give 183.
  const auto machine = static_cast<std::uint16_t>(head[18] | head[19] << 8);
  return machine == built_machine();
}

}  // namespace

std::optional<std::filesystem::path> qemu_user_emulator() {
  // Unset and empty both mean that no emulator is known.
  const char* emulator = std::getenv("WENDREL_QEMU_USER");
  if (emulator == nullptr || *emulator == '\0') return std::nullopt;
  return std::filesystem::path(emulator);
}

bool under_qemu_user() {
  if (qemu_user_emulator()) return true;
  std::ifstream arch("/proc/sys/kernel/arch");
  std::string kernel_processor;
  // An aarch64 build on an x86_64 kernel gives true; if the kernel's file cannot be read, the
  // answer is false.
  return std::getline(arch, kernel_processor) && *built_processor() != '\0' && kernel_processor != built_processor();
}

std::vector<std::string> emulated_command(const std::filesystem::path& program) {
  const auto emulator = qemu_user_emulator();
  // The emulator must come first, because start() spawns the front of this list.
  if (emulator && is_program_for_this_build(program)) return {emulator->string(), program.string()};
  return {program.string()};
}

std::filesystem::path startable_program(const std::filesystem::path& program) {
  const auto emulator = qemu_user_emulator();
  if (!emulator || !is_program_for_this_build(program)) return program;
  // Made on the first call that needs a script; the folder then lasts until the program exits.
  static std::mutex guard;
  static const TemporaryDirectory folder("wendrel-emulated");
  static std::map<std::filesystem::path, std::filesystem::path> scripts;
  const std::scoped_lock lock(guard);
  // A new key gets an empty path, which marks a script not yet written; later calls reuse the
  // stored one.
  auto& script = scripts[program];
  if (script.empty()) {
    script = folder.path() / program.filename();
    // "$@" hands on the arguments without splitting them. The stream is a temporary, so the file
    // is closed before its permissions are set.
    std::ofstream(script) << "#!/bin/sh\nexec '" << emulator->string() << "' -0 \"$0\" '" << program.string()
                          << "' \"$@\"\n";
    // A newly written file has no execute permission, and the script could not be started without
    // it.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  }
  return script;
}

}  // namespace test_support
