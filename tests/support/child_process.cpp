// The platform-neutral part of the child processes: running one to its end, and environments.
#include "support/child_process.h"

#include <fstream>
#include <iterator>

#include "support/temporary_directory.h"

namespace test_support {
namespace {

// Runs a child to its end and holds the teardown shared by the platforms. run_child sends the
// child's output and error to two files in a temporary directory and reads them back only after
// the ChildProcess has left its scope. Destruction and move assignment both go through end(),
// which relies on the platform's close_input, wait and kill.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace

ChildProcess::~ChildProcess() { end(); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end();
    impl_ = std::move(other.impl_);
    grace_ = other.grace_;
  }
  return *this;
}

void ChildProcess::end() {
  // A moved-from object holds no Impl, so its destructor stops here.
  if (!impl_) return;
  close_input();
  // The input is closed before this wait, so a child that reads to end of file can finish by
  // itself.
  if (grace_.count() > 0) (void)wait(grace_);
  kill();
  impl_.reset();
}

std::optional<ChildResult> run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeout,
                                     std::optional<std::vector<std::string>> environment) {
  const TemporaryDirectory capture("wendrel-child-output");
  ChildOptions options;
  options.output = ChildStream::to_file(capture.path() / "output");
  options.error = ChildStream::to_file(capture.path() / "error");
  options.environment = std::move(environment);
  std::optional<ExitStatus> status;
  {
    auto child = ChildProcess::start(program, arguments, options);
    if (!child) return std::nullopt;
    // On a timeout the status stays empty, and leaving this block kills the child.
    status = child->wait(timeout);
  }  // the files are complete once the child is gone
  if (!status) return std::nullopt;
  return ChildResult{*status, read_all(options.output.file), read_all(options.error.file)};
}

std::vector<std::string> with_variable(std::vector<std::string> environment, std::string_view name,
                                       std::string_view value) {
  // The '=' is part of the prefix: setting PATH removes "PATH=/bin" but keeps "PATHEXT=.EXE".
  const std::string prefix = std::string(name) + "=";
  std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
  environment.push_back(prefix + std::string(value));
  return environment;
}

}  // namespace test_support
