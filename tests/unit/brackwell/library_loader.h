// Loading a shared library by path for the tests: LoadLibraryW or dlopen behind one small type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace library_loader {

using Query = std::int32_t (*)();

// A loaded library, unloaded with its owner.
class Library {
 public:
  explicit Library(const std::filesystem::path& path);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
  // The system's reason when loading failed.
  [[nodiscard]] const std::string& error() const { return error_; }
  // The exported function of that name, or null.
  [[nodiscard]] Query query(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// Whether a library of this path (or file name, on Windows) is loaded in the process now.
[[nodiscard]] bool is_loaded(const std::filesystem::path& path);

// The build names the library by a host path; this is how the test program sees it.
[[nodiscard]] std::filesystem::path build_path(const char* host_path);

}  // namespace library_loader
