// Whether a test runs under a user-mode processor emulator, whose known limits some tests skip.
#pragma once

namespace test_support {

// True when this process is run by qemu-user (through binfmt_misc or started by hand) instead of
// natively: the kernel's idea of the running executable is then the emulator, while the
// emulator answers /proc/self/exe with the emulated program. Needs no setting of the CI.
// Always false on Windows.
[[nodiscard]] bool runs_under_qemu_user();

// The limits of qemu-user that tests meet, as their skip messages name them.
inline constexpr char kQemuUserFailedExec[] =
    "qemu-user runs the C library's vfork-like clone as a plain fork, so its posix_spawn cannot "
    "report a failed exec";
inline constexpr char kQemuUserRealTimeSignals[] =
    "qemu-user keeps real-time signals of its own, which a program started from it finds ignored";
inline constexpr char kQemuUserSeccomp[] = "qemu-user refuses seccomp filters";
inline constexpr char kQemuUserProcSyscall[] = "qemu-user's /proc/PID/syscall shows the host's system-call numbers";

}  // namespace test_support
