// The two processes of a launch, from their clone to the program's exec (see the file beside).
#pragma once

namespace platform::posix {

// What the two children share with the launching thread. They only read it, but for `error`.
struct StartRequest {
  const char* path;
  char* const* argv;
  char* const* envp;
  void* program_stack_top;
  volatile int error;  // errno of the step that failed; 0 when the exec happened
};

// Starts the intermediate process on the stack below `stack_top`, sharing this process's memory,
// descriptor table, signal handlers and file-system state. It starts the program's process,
// which execs `request.path`, and ends. The calling thread is held until the intermediate has
// ended, so on return the exec has happened or failed, and `request.error` says which. Returns
// the intermediate's process ID, for reaping, or -errno when it could not be made; every signal
// must be blocked across the call.
[[nodiscard]] long start_intermediate(StartRequest& request, void* stack_top);

}  // namespace platform::posix
