// Child processes on Windows: CreateProcessW with the streams as inheritable handles. Pipes and
// handed-over descriptors are not offered here; a start that asks for them fails with the reason.
#include <cwchar>
#include <string>

#include "common/command_line_quoting.h"
#include "common/utf.h"
#include "platform/windows/unique_handles.h"
#include "platform/windows/windows_api.h"
#include "support/child_process.h"

// After the door to <windows.h>, which it needs.
#include <shellapi.h>

namespace test_support {

// Starts a child with CreateProcessW and follows it through its process handle. start() opens or
// duplicates one inheritable handle for each standard stream, builds the command line and
// environment block as UTF-16, and keeps just the process handle in Impl. wait() and kill() record
// the exit in `status`, which answers later calls without asking the system. Text crosses between
// UTF-8 in the interface and UTF-16 in the system calls.
struct ChildProcess::Impl {
  platform::KernelHandle process;
  std::optional<ExitStatus> status;  // set once ended
};

namespace {

std::wstring wide(std::string_view utf8) {
  // wchar_t has 16 bits on Windows, so the units are copied one for one, surrogate pairs included.
  const std::u16string units = common::utf8_to_utf16(utf8);
  return {units.begin(), units.end()};
}

std::string failure(const char* call) { return std::string(call) + " failed: " + std::to_string(::GetLastError()); }

// An inheritable handle for one standard stream of the child.
std::expected<platform::FileHandle, std::string> stream_handle(const ChildStream& stream, DWORD standard,
                                                               bool reading) {
  // TRUE makes the handle inheritable; without it CreateProcessW would not pass it on.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Full sharing lets the file be opened by others, or deleted, while this handle is open.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD access = reading ? GENERIC_READ : GENERIC_WRITE;
  HANDLE handle = INVALID_HANDLE_VALUE;
  switch (stream.kind) {
    case ChildStream::Kind::Null:
      handle = ::CreateFileW(L"NUL", access, share, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case ChildStream::Kind::File:
      // An input file must exist already; an output file is created, or emptied if it exists.
      handle = ::CreateFileW(stream.file.c_str(), access, share, &inherit, reading ? OPEN_EXISTING : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case ChildStream::Kind::Inherit: {
      const HANDLE own = ::GetStdHandle(standard);
      // The test may have no such stream, as in a program without a console. The child then gets
      // an empty handle, and the start goes on.
      if (own == nullptr || own == INVALID_HANDLE_VALUE) return platform::FileHandle();
      // The test's own handle may not be inheritable, so the child gets a duplicate that is. The
      // duplicate is closed separately and the original stays open.
      if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &handle, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(failure("DuplicateHandle"));
      }
      break;
    }
    case ChildStream::Kind::Pipe:
    case ChildStream::Kind::Descriptor:
      return std::unexpected(std::string("pipes and handed-over descriptors are offered on POSIX only"));
  }
  // A failed duplication has returned above, so an invalid handle here comes from CreateFileW.
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(failure("CreateFileW"));
  return platform::FileHandle(handle);
}

// "NAME=value" entries as the block CreateProcessW takes, each ended by a null, the block by one more.
std::wstring environment_block(const std::vector<std::string>& entries) {
  // The entries "A=1" and "B=2" become A=1, null, B=2, null, null.
  std::wstring block;
  for (const std::string& entry : entries) {
    block += wide(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& arguments,
                                                             const ChildOptions& options) {
  // Refused before a file is opened, so that a failing start does not empty an output file.
  if (!options.descriptors.empty()) return std::unexpected(std::string("descriptors are handed over on POSIX only"));
  std::vector<std::u16string> wide_arguments;
  for (const std::string& argument : arguments) wide_arguments.push_back(common::utf8_to_utf16(argument));
  const std::wstring program_name = program.wstring();
  // The program's path becomes the first word of the line, where the child expects its own name.
  const std::u16string line = common::build_command_line(
      std::u16string_view(reinterpret_cast<const char16_t*>(program_name.data()), program_name.size()), wide_arguments);
  // CreateProcessW may write into the command line, so it gets a buffer of its own that can be
  // changed.
  std::wstring command_line(line.begin(), line.end());
  auto input = stream_handle(options.input, STD_INPUT_HANDLE, true);
  if (!input) return std::unexpected(input.error());
  auto output = stream_handle(options.output, STD_OUTPUT_HANDLE, false);
  if (!output) return std::unexpected(output.error());
  auto error = stream_handle(options.error, STD_ERROR_HANDLE, false);
  if (!error) return std::unexpected(error.error());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles set below would be ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input->get();
  startup.hStdOutput = output->get();
  startup.hStdError = error->get();
  std::wstring environment;
  // Kept in a local that lives through the call, since CreateProcessW receives a pointer to its
  // characters.
  if (options.environment) environment = environment_block(*options.environment);
  PROCESS_INFORMATION information{};
  // TRUE turns on handle inheritance, which the stream handles depend on.
  // CREATE_UNICODE_ENVIRONMENT announces the block as UTF-16; without it the block would be read
  // as ANSI text. A null block gives the child the test's environment.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        options.environment ? CREATE_UNICODE_ENVIRONMENT : 0,
                        options.environment ? environment.data() : nullptr, nullptr, &startup, &information)) {
    return std::unexpected(failure("CreateProcessW"));
  }
  // The call also returns a handle to the first thread; owning it here closes it on return.
  const platform::KernelHandle thread(information.hThread);
  ImplPointer impl(new Impl);
  // While this handle is open the system keeps the exit code and does not reuse the process id.
  impl->process = platform::KernelHandle(information.hProcess);
  return ChildProcess(std::move(impl), options.grace);
}

void ChildProcess::ImplDeleter::operator()(Impl* impl) const { delete impl; }

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (impl_->status) return impl_->status;
  // A timeout of 0 checks the state without waiting. A failed wait gives nullopt just as a timeout
  // does.
  if (::WaitForSingleObject(impl_->process.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(impl_->process.get(), &code);
  // The code is unsigned in Windows and signed here: 0xC0000005 becomes -1073741819.
  impl_->status = static_cast<ExitStatus>(code);
  return impl_->status;
}

void ChildProcess::kill() {
  if (impl_->status) return;
  // Equals 128 + 9, the value the POSIX side gives for a child ended by SIGKILL.
  constexpr DWORD kKilled = 137;
  ::TerminateProcess(impl_->process.get(), kKilled);
  // Bounded: a process being torn down by the system ends within this.
  constexpr DWORD kEndLimitMs = 10000;
  ::WaitForSingleObject(impl_->process.get(), kEndLimitMs);
  // Recorded so that a later wait() or kill() returns at once.
  impl_->status = static_cast<ExitStatus>(kKilled);
}

long ChildProcess::process_id() const { return static_cast<long>(::GetProcessId(impl_->process.get())); }

// No pipes here (see above): nothing to write to or read from.
bool ChildProcess::write_input(std::string_view) { return false; }
// end() calls this on each platform, so it has to exist even with no pipe to close.
void ChildProcess::close_input() {}
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds) { return std::nullopt; }

std::filesystem::path this_program() {
  // Room for the longest path Windows supports, so no retry with a larger buffer is needed.
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // The returned length leaves out the null; a failure returns 0 and so gives an empty path.
  buffer.resize(length);
  return std::filesystem::path(buffer);
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  // Splits the process's full command line again, which is why the parameters of main go unused.
  LPWSTR* const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  // One block from LocalAlloc holds the list and its words.
  const platform::LocalMemory memory(static_cast<HLOCAL>(static_cast<void*>(words)));
  // Word 0 is the program's name.
  for (int i = 1; i < count; ++i) {
    const std::u16string_view units(reinterpret_cast<const char16_t*>(words[i]), std::wcslen(words[i]));
    arguments.push_back(common::utf16_to_utf8_lossy(units));
  }
  return arguments;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  const LPWCH block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // Each step passes an entry and its null, so "A=1" moves on by 4 units. An empty entry ends the
  // block, which also means front() below has a unit to read.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::u16string_view units(reinterpret_cast<const char16_t*>(entry), std::wcslen(entry));
    // Entries that start with '=' are the shell's per-drive folders, no variables.
    if (units.front() != u'=') entries.push_back(common::utf16_to_utf8_lossy(units));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace test_support
