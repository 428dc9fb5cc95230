// Whether a test program runs under qemu-user (a build for another processor, run on this one),
// and how its own programs are started there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// True when this program's instructions are emulated by qemu-user: tests/qemu-run says so, or the
// kernel's processor is another than the one this program was built for (a binfmt_misc start).
[[nodiscard]] bool under_qemu_user();

// The emulator that tests/qemu-run started this program with, when it did; a program of this
// build that a test starts must go through it too where binfmt_misc does not know the processor.
[[nodiscard]] std::optional<std::filesystem::path> qemu_user_emulator();

// The command that starts `program`: itself, or under the emulator when it is a program for this
// build's processor and the emulator is known.
[[nodiscard]] std::vector<std::string> emulated_command(const std::filesystem::path& program);

}  // namespace test_support
