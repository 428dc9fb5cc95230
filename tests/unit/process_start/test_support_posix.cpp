// The POSIX half of the launch tests' support.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace test_support {

// Implements the test support with POSIX calls: paths pass through unchanged, and the standard
// streams are redirected at descriptor level, so programs started meanwhile inherit the new
// target. The constructor saves the old descriptors and the destructor puts them back.
std::filesystem::path build_path(std::string_view host_path) { return std::filesystem::path(host_path); }

void set_environment(std::string_view name, const Native& value) {
  ::setenv(std::string(name).c_str(), value.c_str(), 1);
}

void unset_environment(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

RedirectedStandardStreams::RedirectedStandardStreams(const std::filesystem::path& file) {
  // Text still in the stdio buffers belongs to the old target and would otherwise land in the new
  // file.
  std::fflush(stdout);
  std::fflush(stderr);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Starting at 3 keeps the copy clear of the standard descriptors, and close-on-exec keeps it out
  // of programs started during the redirection.
  saved_output_ = static_cast<std::uintptr_t>(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  saved_error_ = static_cast<std::uintptr_t>(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

RedirectedStandardStreams::~RedirectedStandardStreams() {
  // Flushed before the switch back, so that buffered text still reaches the file.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(static_cast<int>(saved_output_), STDOUT_FILENO);
  ::dup2(static_cast<int>(saved_error_), STDERR_FILENO);
  ::close(static_cast<int>(saved_output_));
  ::close(static_cast<int>(saved_error_));
}

std::vector<Native> platform_hard_arguments() {
  return {
      "line\nbreak",     "\r\n",  "not UTF-8 \xff\xfe",  "\x80", "back\\slash\\",
      "'single' quotes", "$HOME", "* ? [a] ~ ; & | > <", "\x7f", "\xc3\xa9t\xc3\xa9",
  };
}

// POSIX names may hold any byte except a slash and NUL, so quotes, a newline and invalid UTF-8 fit
// in one component.
Native hard_directory_name() { return "profile \"quoted\" back\\slash\nline \xff\xfe end\\"; }

std::vector<Native> lock_kind_options() { return {"", "--flock", "--fcntl"}; }

}  // namespace test_support
