// Named mutexes and events on Windows: thin wrappers that hand back each call's result and its
// GetLastError code untouched.
#include "platform/kernel_objects.h"

#include <utility>
#include <vector>

#include "platform/windows/unique_handles.h"
#include "platform/windows/windows_api.h"

// After <windows.h>, which it needs.
#include <sddl.h>

namespace platform {
namespace {

// Creates, opens, sets and waits on kernel objects found by UTF-16 names, turning a null or false
// result into an error that carries the system's code. The creating calls pass their handle
// through one helper, which takes ownership and tells a new object from an existing one. A
// security descriptor is parsed from text first, then lent to the event creation that takes it.
// The wait returns the system's own value, and its error code stays in GetLastError.
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24, "the security attributes are 24 bytes long");
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

// The pointer borrows the string's storage, so it holds only while the string lives unchanged, and
// the system reads the name up to the first null.
const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

}  // namespace

struct KernelObject::Impl {
  KernelHandle handle;
};

struct SecurityDescriptor::Impl {
  LocalMemory descriptor;
};

KernelObject::KernelObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr
// needs that to delete it. A moved-from object has no Impl left.
KernelObject::KernelObject(KernelObject&&) noexcept = default;
KernelObject& KernelObject::operator=(KernelObject&&) noexcept = default;
KernelObject::~KernelObject() = default;

SecurityDescriptor::SecurityDescriptor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&&) noexcept = default;
SecurityDescriptor& SecurityDescriptor::operator=(SecurityDescriptor&&) noexcept = default;
SecurityDescriptor::~SecurityDescriptor() = default;

namespace {

// The error code is read before anything else can change it.
std::expected<CreatedObject, KernelObjectError> created(HANDLE handle) {
  const DWORD error = ::GetLastError();
  if (handle == nullptr) return std::unexpected(static_cast<WinError>(error));
  // An existing name is a success: the handle then refers to the object already there. Creating
  // the same mutex twice while the first handle is open gives false, then true.
  return CreatedObject{KernelObject(std::make_unique<KernelObject::Impl>(KernelObject::Impl{KernelHandle(handle)})),
                       error == ERROR_ALREADY_EXISTS};
}

}  // namespace

// The system ignores initial_owner when the mutex already exists, so a caller owns it at once only
// if the result says it is new. The leading :: reaches the system call instead of this function of
// the same name.
std::expected<CreatedObject, KernelObjectError> CreateMutexW(const std::u16string& name, bool initial_owner) {
  return created(::CreateMutexW(nullptr, initial_owner ? TRUE : FALSE, wide(name)));
}

std::expected<CreatedObject, KernelObjectError> CreateEventW(const std::u16string& name, bool manual_reset,
                                                             bool initial_state) {
  return created(::CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initial_state ? TRUE : FALSE, wide(name)));
}

std::expected<SecurityDescriptor, KernelObjectError> ConvertStringSecurityDescriptorToSecurityDescriptorW(
    const std::u16string& text, std::uint32_t revision) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(text), revision, &descriptor, nullptr)) {
    return std::unexpected(static_cast<WinError>(::GetLastError()));
  }
  // The system allocated the descriptor, and LocalMemory takes it over from here.
  return SecurityDescriptor(
      std::make_unique<SecurityDescriptor::Impl>(SecurityDescriptor::Impl{LocalMemory(descriptor)}));
}

std::expected<CreatedObject, KernelObjectError> CreateEventExW(const SecurityDescriptor& descriptor,
                                                               const std::u16string& name, std::uint32_t flags,
                                                               std::uint32_t desired_access) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  // The descriptor is only lent for the call; the system keeps its own copy with a new event.
  attributes.lpSecurityDescriptor = descriptor.impl().descriptor.get();
  attributes.bInheritHandle = FALSE;
  return created(::CreateEventExW(&attributes, wide(name), flags, desired_access));
}

std::expected<KernelObject, KernelObjectError> OpenEventW(std::uint32_t desired_access, const std::u16string& name) {
  HANDLE handle = ::OpenEventW(desired_access, FALSE, wide(name));
  // Opening never creates: a name that no event has comes back as an error.
  if (handle == nullptr) return std::unexpected(static_cast<WinError>(::GetLastError()));
  return KernelObject(std::make_unique<KernelObject::Impl>(KernelObject::Impl{KernelHandle(handle)}));
}

std::expected<void, KernelObjectError> SetEvent(const KernelObject& event) {
  if (!::SetEvent(event.impl().handle.get())) return std::unexpected(static_cast<WinError>(::GetLastError()));
  return {};
}

// Handles keep the order of the objects, since the result counts from it: with any-object waiting,
// WAIT_OBJECT_0 + 2 means objects[2]. The objects must outlive the wait, as only their raw handles
// are copied.
std::uint32_t WaitForMultipleObjects(std::span<const KernelObject* const> objects, bool wait_all,
                                     std::uint32_t milliseconds) {
  std::vector<HANDLE> handles;
  handles.reserve(objects.size());
  for (const KernelObject* object : objects) {
    if (object == nullptr) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      // A null entry fails as the system's wait does, with the code left for GetLastError.
      return kWaitFailed;
    }
    handles.push_back(object->impl().handle.get());
  }
  return ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), wait_all ? TRUE : FALSE,
                                  milliseconds);
}

}  // namespace platform
