// Starting a process on Windows: CreateProcessW with a quoted command line that passes the
// standard handles and no other handle of ours, out of a job that lets its children leave.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line_quoting.h"
#include "common/extended_length_path.h"
#include "platform/process.h"
#include "platform/windows/long_path.h"
#include "platform/windows/unique_handles.h"
#include "platform/windows/windows_api.h"

namespace platform {
namespace {

// An initialised attribute list, deleted with its owner.
class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (initialised_) ::DeleteProcThreadAttributeList(list());
  }

  [[nodiscard]] bool initialise(DWORD attribute_count) {
    SIZE_T size = 0;
    // The first call only reports the size it needs and fails with ERROR_INSUFFICIENT_BUFFER.
    ::InitializeProcThreadAttributeList(nullptr, attribute_count, 0, &size);
    storage_ = std::make_unique<std::byte[]>(size);
    initialised_ = ::InitializeProcThreadAttributeList(list(), attribute_count, 0, &size) != FALSE;
    return initialised_;
  }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::unique_ptr<std::byte[]> storage_;
  bool initialised_ = false;
};

std::u16string to_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// An inheritable duplicate of a standard handle, or none when the stream is absent. A handle
// that cannot be duplicated is no usable stream for the child either.
KernelHandle inheritable_standard_handle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return KernelHandle();
  HANDLE duplicate = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS)) return KernelHandle();
  return KernelHandle(duplicate);
}

// CreateProcessW takes no extended-length path and stops at MAX_PATH whatever the manifest says,
// so a longer executable path goes in its short (8.3) form where the volume keeps short names.
// Where it keeps none, or the short form is as long, the path goes as it is and the start fails
// with the system's own error.
std::wstring startable_path(const std::filesystem::path& executable) {
  const auto full = full_path_name(executable);
  if (!full || full->size() < MAX_PATH) return executable.native();
  const std::wstring extended = file_call_path(executable);
  const DWORD needed = ::GetShortPathNameW(extended.c_str(), nullptr, 0);
  if (needed == 0) return executable.native();
  std::wstring short_form(needed, L'\0');
  const DWORD length = ::GetShortPathNameW(extended.c_str(), short_form.data(), needed);
  if (length == 0 || length >= needed) return executable.native();
  short_form.resize(length);
  const std::u16string plain = common::without_extended_length_prefix(to_u16(short_form));
  if (plain.size() >= MAX_PATH) return executable.native();
  return std::wstring(plain.begin(), plain.end());
}

// A launcher, a terminal or a task runner may hold the helper in a job that ends its processes
// when the job closes; the browser is started out of the job, so that it does not end with the
// helper. Whether the job allows that is learnt from the start itself: a job that does not (or an
// outer job of a nested chain) makes it fail with ERROR_ACCESS_DENIED, and the browser then
// starts inside, as outside a job. Asking the job for its limits instead does not serve: Wine
// answers that query for the own job with no limits at all.
bool in_a_job() {
  BOOL in_job = FALSE;
  return ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) && in_job;
}

}  // namespace

std::expected<void, OsError> start_process(const std::filesystem::path& executable,
                                           const std::vector<NativeString>& arguments) {
  std::vector<std::u16string> wide_arguments;
  wide_arguments.reserve(arguments.size());
  for (const NativeString& argument : arguments) wide_arguments.push_back(to_u16(argument));
  const std::u16string line = common::build_command_line(to_u16(executable.native()), wide_arguments);

  // The standard handles pass as inheritable duplicates; the handle list keeps every other
  // inheritable handle of the process, made by whatever code, from reaching the child.
  const std::array<KernelHandle, 3> standard = {inheritable_standard_handle(STD_INPUT_HANDLE),
                                                inheritable_standard_handle(STD_OUTPUT_HANDLE),
                                                inheritable_standard_handle(STD_ERROR_HANDLE)};
  std::vector<HANDLE> inherited;
  for (const KernelHandle& handle : standard) {
    if (handle) inherited.push_back(handle.get());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  AttributeList attributes;
  BOOL inherit_handles = FALSE;
  DWORD creation_flags = 0;
  if (!inherited.empty()) {
    if (!attributes.initialise(1)) return std::unexpected(last_os_error());
    if (!::UpdateProcThreadAttribute(attributes.list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     static_cast<void*>(inherited.data()), inherited.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
      return std::unexpected(last_os_error());
    }
    startup.lpAttributeList = attributes.list();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0].get();
    startup.StartupInfo.hStdOutput = standard[1].get();
    startup.StartupInfo.hStdError = standard[2].get();
    inherit_handles = TRUE;
    creation_flags = EXTENDED_STARTUPINFO_PRESENT;
  }

  const std::wstring application = startable_path(executable);
  PROCESS_INFORMATION process{};
  const auto start = [&](DWORD flags) {
    // CreateProcessW may write into the command line, so each start gets a buffer of its own.
    std::wstring command_line(line.begin(), line.end());
    return ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, inherit_handles, flags, nullptr,
                            nullptr, &startup.StartupInfo, &process) != FALSE;
  };
  bool started = false;
  if (in_a_job()) {
    started = start(creation_flags | CREATE_BREAKAWAY_FROM_JOB);
    if (!started && ::GetLastError() != ERROR_ACCESS_DENIED) return std::unexpected(last_os_error());
  }
  if (!started && !start(creation_flags)) return std::unexpected(last_os_error());
  // Nothing is kept of the new process: both handles are closed at once.
  const KernelHandle process_handle(process.hProcess);
  const KernelHandle thread_handle(process.hThread);
  return {};
}

void reap_started_processes() {}

}  // namespace platform
