// The Windows half of the launch tests' support.
#include <cstdio>
#include <string>

#include "platform/windows/windows_api.h"
#include "test_support.h"

namespace test_support {

std::filesystem::path build_path(std::string_view host_path) {
  // The build runs on Linux and its paths are Linux paths; Wine shows the Linux root as Z:.
  std::wstring path(host_path.begin(), host_path.end());
  if (!path.empty() && path.front() == L'/') path.insert(0, L"Z:");
  for (wchar_t& unit : path) {
    if (unit == L'/') unit = L'\\';
  }
  return std::filesystem::path(path);
}

void set_environment(std::string_view name, const Native& value) {
  const std::wstring wide_name(name.begin(), name.end());
  ::SetEnvironmentVariableW(wide_name.c_str(), value.c_str());
}

void unset_environment(std::string_view name) {
  const std::wstring wide_name(name.begin(), name.end());
  ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}

RedirectedStandardStreams::RedirectedStandardStreams(const std::filesystem::path& file) {
  std::fflush(stdout);
  std::fflush(stderr);
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  file_ = reinterpret_cast<std::uintptr_t>(handle);
  saved_output_ = reinterpret_cast<std::uintptr_t>(::GetStdHandle(STD_OUTPUT_HANDLE));
  saved_error_ = reinterpret_cast<std::uintptr_t>(::GetStdHandle(STD_ERROR_HANDLE));
  ::SetStdHandle(STD_OUTPUT_HANDLE, handle);
  ::SetStdHandle(STD_ERROR_HANDLE, handle);
}

RedirectedStandardStreams::~RedirectedStandardStreams() {
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(saved_output_));
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(saved_error_));
  ::CloseHandle(reinterpret_cast<HANDLE>(file_));
}

std::vector<Native> platform_hard_arguments() {
  return {
      L"trailing\\",
      L"trailing blank\\",
      L"two trailing\\\\",
      L"\\\"",
      L"a\\\\\"b c",
      L"\\\\server\\share\\",
      L"\"",
      L"\"\"",
      L"\u00e9t\u00e9 \u4e2d\u6587",
      L"\U0001F980 \U0001F98A",
      std::wstring(1, static_cast<wchar_t>(0xD800)) + L" lone surrogate",
  };
}

// Need not exist: a Windows file name cannot hold a double quote, but an argument can.
Native hard_directory_name() { return L"profile \"quoted\" \u00e9 dir\\"; }

std::vector<Native> lock_kind_options() { return {L""}; }

}  // namespace test_support
