// Loading a shared library by path for the tests, with dlopen.
#include <dlfcn.h>

#include "library_loader.h"

namespace library_loader {

Library::Library(const std::filesystem::path& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    error_ = reason != nullptr ? reason : "dlopen failed";
  }
}

Library::~Library() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

Query Library::query(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  // POSIX guarantees that a function's address survives the round trip through void*.
  return reinterpret_cast<Query>(::dlsym(handle_, name));
}

bool is_loaded(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

std::filesystem::path build_path(const char* host_path) { return std::filesystem::path(host_path); }

}  // namespace library_loader
