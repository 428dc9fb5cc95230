// Test helper on Windows: CreateProcessW with the output redirected to inheritable file handles.
#include <string>

#include "child_process.h"
#include "platform/windows/windows_api.h"

namespace test_support {

// Starts a program with its output sent to files and keeps its process handle, which stays open
// until the destructor closes it. The command line is one string here, so start quotes each
// argument for the child to split again. Both wait and kill set `ended` once the process is over,
// and kill then does nothing.
struct Child::Impl {
  HANDLE process = nullptr;
  bool ended = false;
};

namespace {

// Quoting that the C runtime's argument parser undoes.
void append_quoted(std::wstring& command_line, const std::wstring& argument) {
  command_line += L'"';
  // Length of the current run of backslashes, held back because their number depends on what
  // follows: they are literal unless a quote comes next.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Doubles the run and adds one backslash to escape the quote: \" in the argument (one
    // backslash) is written as \\\" (three).
    if (c == L'"') backslashes = backslashes * 2 + 1;
    command_line.append(backslashes, L'\\');
    backslashes = 0;
    command_line += c;
  }
  command_line.append(backslashes * 2, L'\\');
  command_line += L'"';
}

HANDLE open_for_child(const std::filesystem::path& path) {
  // TRUE makes the handle inheritable; without it the child could not use it as its output. The
  // share flags below let a test read the file while the child is still writing.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::filesystem::path helper_program(std::string_view name) {
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // Cuts off the unused zeros, which would otherwise become part of the path.
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path() / (std::string(name) + ".exe");
}

std::optional<Child> Child::start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const std::filesystem::path& output_file, const std::filesystem::path& error_file) {
  std::wstring command_line;
  // The program comes first, as argv[0], so the arguments start at argv[1] as on POSIX.
  append_quoted(command_line, program.wstring());
  for (const std::string& argument : arguments) {
    command_line += L' ';
    // The arguments are ASCII (see encode_argument).
    append_quoted(command_line, std::wstring(argument.begin(), argument.end()));
  }
  const HANDLE output = open_for_child(output_file);
  const HANDLE error = open_for_child(error_file);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION information{};
  // CreateProcessW runs only if both files opened. It may write to the command line, hence the
  // mutable buffer.
  const BOOL started = output != INVALID_HANDLE_VALUE && error != INVALID_HANDLE_VALUE &&
                       ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &information);
  // The child has inherited its own copies, so these are closed whether or not it started.
  if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
  if (error != INVALID_HANDLE_VALUE) ::CloseHandle(error);
  if (!started) return std::nullopt;
  ::CloseHandle(information.hThread);
  // From here the Child owns the process handle.
  return Child(std::make_unique<Impl>(Impl{information.hProcess, false}));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  // A moved-from Child has no handle to close.
  if (!impl_) return;
  kill();
  ::CloseHandle(impl_->process);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  // On a timeout the child keeps running and can be waited for again.
  if (::WaitForSingleObject(impl_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  impl_->ended = true;
  DWORD code = 0;
  ::GetExitCodeProcess(impl_->process, &code);
  // Codes above INT_MAX turn negative: 0xC0000005 is returned as -1073741819.
  return static_cast<int>(code);
}

long Child::process_id() const { return static_cast<long>(::GetProcessId(impl_->process)); }

void Child::kill() {
  // The exit code 137 below equals what the POSIX wait reports for SIGKILL. Termination is
  // asynchronous, hence the wait after it.
  if (impl_->ended) return;
  ::TerminateProcess(impl_->process, 137);
  ::WaitForSingleObject(impl_->process, 10000);
  impl_->ended = true;
}

}  // namespace test_support
