// One child process of a test: started from a program and its arguments with its standard
// streams where the test says, owned until it is reaped, every wait bounded.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// Where one standard stream of the child goes.
struct ChildStream {
  enum class Kind {
    Null,        // the null device
    Inherit,     // the test's own stream
    Pipe,        // a pipe to the test (POSIX): written through write_input, read through read_line
    File,        // a file, made or emptied for output, opened for reading for input
    Descriptor,  // a descriptor of the test, duplicated for the child (POSIX)
  };
  Kind kind = Kind::Null;
  std::filesystem::path file;
  int descriptor = -1;

  static ChildStream null() { return {}; }
  static ChildStream inherit() { return {Kind::Inherit, {}, -1}; }
  static ChildStream pipe() { return {Kind::Pipe, {}, -1}; }
  static ChildStream to_file(std::filesystem::path path) { return {Kind::File, std::move(path), -1}; }
  static ChildStream from_descriptor(int fd) { return {Kind::Descriptor, {}, fd}; }
};

struct ChildOptions {
  ChildStream input = ChildStream::null();
  ChildStream output = ChildStream::inherit();
  ChildStream error = ChildStream::inherit();  // no Pipe: one pipe to read is enough
  // Further descriptors of the test for the child, as (the test's, the child's number) (POSIX).
  std::vector<std::pair<int, int>> descriptors;
  // The child's whole environment, "NAME=value" each; by default the test's own.
  std::optional<std::vector<std::string>> environment;
  // How long the owner's end lets the child finish once its input is closed, before killing it.
  std::chrono::milliseconds grace{0};
};

// The exit of a child: its exit code, or on POSIX 128 and the number of the signal that ended it.
using ExitStatus = int;

class ChildProcess {
 public:
  struct Impl;

  // The reason is the failed call and its error.
  [[nodiscard]] static std::expected<ChildProcess, std::string> start(const std::filesystem::path& program,
                                                                      const std::vector<std::string>& arguments,
                                                                      const ChildOptions& options = {});
  ChildProcess(ChildProcess&&) noexcept = default;
  // Ends the child held until now first, as the destructor does.
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the input, gives the child its grace, then kills it if it still runs, and reaps it.
  ~ChildProcess();

  // The exit status, or nullopt when the child still runs after `timeout`.
  [[nodiscard]] std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  // Kills the child at once (SIGKILL, TerminateProcess) unless it has ended, and reaps it.
  void kill();
  [[nodiscard]] long process_id() const;

  // The input pipe: bytes to the child, and its end of file.
  [[nodiscard]] bool write_input(std::string_view bytes);
  void close_input();
  // The next line of the output pipe without its line break; nullopt at its end or after `timeout`.
  [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout);

 private:
  // Defined with Impl, so that the owner's end needs no complete Impl.
  struct ImplDeleter {
    void operator()(Impl* impl) const;
  };
  using ImplPointer = std::unique_ptr<Impl, ImplDeleter>;

  ChildProcess(ImplPointer impl, std::chrono::milliseconds grace) : impl_(std::move(impl)), grace_(grace) {}
  void end();

  ImplPointer impl_;
  std::chrono::milliseconds grace_{0};
};

struct ChildResult {
  ExitStatus exit_code = -1;
  std::string output;
  std::string error;
};

// Runs the program to its end with no input, its output and error captured; nullopt when it could
// not start or outlived `timeout` (it is then killed).
[[nodiscard]] std::optional<ChildResult> run_child(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds timeout,
                                                   std::optional<std::vector<std::string>> environment = std::nullopt);

// The running test program itself, for starting it again in a child mode.
[[nodiscard]] std::filesystem::path this_program();

// The arguments this program was started with, after its name, as UTF-8 (on Windows from the
// UTF-16 command line: the narrow `argv` of main holds them in the ANSI code page).
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// This process's environment, "NAME=value" each.
[[nodiscard]] std::vector<std::string> current_environment();
// `environment` with `name` set to `value` (replaced where it was set).
[[nodiscard]] std::vector<std::string> with_variable(std::vector<std::string> environment, std::string_view name,
                                                     std::string_view value);

}  // namespace test_support
