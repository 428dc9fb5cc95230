// Loading a DLL by path for the tests, with LoadLibraryW.
#include <string>

#include "library_loader.h"
#include "platform/windows/windows_api.h"

namespace library_loader {

Library::Library(const std::filesystem::path& path) {
  handle_ = ::LoadLibraryW(path.c_str());
  if (handle_ == nullptr) error_ = "LoadLibraryW failed: " + std::to_string(::GetLastError());
}

Library::~Library() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

Query Library::query(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  // FARPROC is a generic function pointer; the export's own type is the query's.
  return reinterpret_cast<Query>(reinterpret_cast<void (*)()>(::GetProcAddress(static_cast<HMODULE>(handle_), name)));
}

bool is_loaded(const std::filesystem::path& path) { return ::GetModuleHandleW(path.filename().c_str()) != nullptr; }

std::filesystem::path build_path(const char* host_path) {
  // The build runs on Linux and its paths are Linux paths; Wine shows the Linux root as Z:.
  std::wstring path(host_path, host_path + std::char_traits<char>::length(host_path));
  if (!path.empty() && path.front() == L'/') path.insert(0, L"Z:");
  for (wchar_t& unit : path) {
    if (unit == L'/') unit = L'\\';
  }
  return std::filesystem::path(path);
}

}  // namespace library_loader
