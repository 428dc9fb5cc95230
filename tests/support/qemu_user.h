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

// The program that this build's own code should start in place of `program`: `program` itself, or
// under qemu-user, where binfmt_misc may know nothing of the processor and an exec of it fails, a
// script in a folder of this test program's own that hands it to the emulator under the script's
// name (the shell execs, so the process stays one and keeps nothing the shell opened).
[[nodiscard]] std::filesystem::path startable_program(const std::filesystem::path& program);

// The limits of qemu-user that tests meet, as their skip messages name them.
inline constexpr char kQemuUserFailedExec[] =
    "qemu-user runs the C library's vfork-like clone as a plain fork, so its posix_spawn cannot "
    "report a failed exec";
inline constexpr char kQemuUserRealTimeSignals[] =
    "qemu-user keeps real-time signals of its own, which a program started from it finds ignored";
inline constexpr char kQemuUserSeccomp[] = "qemu-user refuses seccomp filters";
inline constexpr char kQemuUserProcSyscall[] = "qemu-user's /proc/PID/syscall shows the host's system-call numbers";

}  // namespace test_support
