// Test helper: starts this build's helper programs as real child processes and captures their
// output through files, every wait bounded.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A helper program built beside the running test (".exe" added on Windows).
[[nodiscard]] std::filesystem::path helper_program(std::string_view name);

class Child {
 public:
  struct Impl;
  // Starts `program` with `arguments`, its standard output and error written to the two files.
  [[nodiscard]] static std::optional<Child> start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::filesystem::path& output_file,
                                                  const std::filesystem::path& error_file);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  // Kills the child if it still runs, and waits for it.
  ~Child();

  // The exit status, or nullopt when the child still runs after `timeout`.
  [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds timeout);
  // Kills the child at once (SIGKILL, TerminateProcess) and waits for it.
  void kill();
  [[nodiscard]] long process_id() const;

 private:
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ChildResult {
  int exit_code = -1;
  std::string output;
  std::string error;
};

// Runs `program` to its end; nullopt when it could not start or outlived `timeout` (it is then
// killed). The capture files are made in `scratch_directory`.
[[nodiscard]] std::optional<ChildResult> run_program(const std::filesystem::path& program,
                                                     const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& scratch_directory,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Arguments for the helper programs, which decode them: every byte other than letters, digits
// and "/\\:._-" is written as %XX, so that any text passes through any command line.
[[nodiscard]] std::string encode_argument(std::string_view text);
[[nodiscard]] std::string encode_path(const std::filesystem::path& path);

}  // namespace test_support
