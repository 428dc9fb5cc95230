// What the launch tests need beyond the program's platform layer: build paths, environment
// variables, redirected output and the platform's hard argument cases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/temporary_directory.h"

namespace test_support {

using Native = std::filesystem::path::string_type;

// Native text from ASCII.
[[nodiscard]] Native native(std::string_view ascii);

// A path named by the build, as this program sees it (under Wine a Linux path lies below Z:).
[[nodiscard]] std::filesystem::path build_path(std::string_view host_path);

void set_environment(std::string_view name, const Native& value);
void unset_environment(std::string_view name);

// Points this process's standard output and standard error at a new file until its end.
class RedirectedStandardStreams {
 public:
  explicit RedirectedStandardStreams(const std::filesystem::path& file);
  RedirectedStandardStreams(const RedirectedStandardStreams&) = delete;
  RedirectedStandardStreams& operator=(const RedirectedStandardStreams&) = delete;
  ~RedirectedStandardStreams();

 private:
  std::uintptr_t saved_output_ = 0;
  std::uintptr_t saved_error_ = 0;
  [[maybe_unused]] std::uintptr_t file_ = 0;  // the Windows build's redirection target
};

// Arguments that only this platform's way of passing them makes hard.
[[nodiscard]] std::vector<Native> platform_hard_arguments();
// The stub's --hold-lock options for each way of locking on this platform ("" for its default).
[[nodiscard]] std::vector<Native> lock_kind_options();
// A directory name (one path component) that is hard to pass as an argument on this platform.
[[nodiscard]] Native hard_directory_name();

}  // namespace test_support
