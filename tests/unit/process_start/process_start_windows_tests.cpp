// What a started program inherits on Windows: its exact command line and no handle of ours.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/command_line_quoting.h"
#include "platform/process.h"
#include "platform/windows/windows_api.h"
#include "stub_record.h"
#include "test_support.h"

namespace {

// The tests start the stub browser and judge each start by the block it appends to a record file
// in a temporary directory. The fixture hands over that file's path in an environment variable, so
// it has to be set before a start, and stub_record::wait_for then polls the file for at most this
// limit. One test compares the recorded command line with the one common::build_command_line
// gives. The other first shows that the stub can report an inherited handle, then expects
// platform::start_process not to pass that handle on.
constexpr std::chrono::seconds kLimit{30};

std::filesystem::path stub_browser() { return test_support::build_path(STUB_BROWSER_PATH); }

// Copies unit by unit without converting: wchar_t holds one UTF-16 unit on Windows, so even an
// unpaired surrogate stays as it is.
std::u16string to_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// Lowercase hex without a prefix or leading zeros, so a handle of 0x1A4 gives "1a4".
std::string hex_value(HANDLE handle) {
  char buffer[32];
  const auto value = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle));
  std::snprintf(buffer, sizeof buffer, "%llx", value);
  return buffer;
}

// Writes the low byte of each unit first, the order that stub_record::from_hex reads back on
// Windows: L'A' (0x0041) becomes "4100".
std::string hex_text(const std::wstring& text) {
  std::string out;
  char buffer[8];
  for (const wchar_t unit : text) {
    std::snprintf(buffer, sizeof buffer, "%02x%02x", static_cast<unsigned>(unit & 0xFF),
                  static_cast<unsigned>((unit >> 8) & 0xFF));
    out += buffer;
  }
  return out;
}

class WindowsProcessStart : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = directory_.path() / L"record.txt";
    test_support::set_environment("STUB_BROWSER_RECORD", record_.native());
  }
  void TearDown() override {
    test_support::unset_environment("STUB_BROWSER_RECORD");
    // The environment belongs to the whole process, so a value left here would reach programs
    // started by later tests.
    test_support::unset_environment("STUB_BROWSER_PROBE_HANDLES");
  }

  test_support::TemporaryDirectory directory_;
  std::filesystem::path record_;
};

TEST_F(WindowsProcessStart, CommandLineIsTheQuotedForm) {
  // Covers a blank, inner quotes, a backslash before the closing quote and an empty argument,
  // which vanishes from a command line unless it is quoted.
  const std::vector<std::wstring> arguments = {L"--profile", L"C:\\a dir\\with \"quotes\"\\", L""};
  ASSERT_TRUE(platform::start_process(stub_browser(), arguments));
  const auto starts = stub_record::wait_for(record_, 1, kLimit);
  ASSERT_TRUE(starts);
  std::vector<std::u16string> wide;
  for (const auto& argument : arguments) wide.push_back(to_u16(argument));
  EXPECT_EQ(to_u16(starts->front().command_line), common::build_command_line(to_u16(stub_browser().native()), wide));
  // Matching the builder's text does not show that it splits correctly, so the arguments the stub
  // recorded are compared as well.
  EXPECT_EQ(starts->front().arguments, arguments);
}

// An inheritable handle to a file of the test's own; the stub reports what it finds under its value.
struct InheritableFile {
  explicit InheritableFile(const std::filesystem::path& path) {
    // The TRUE is bInheritHandle; without it the control start below could not inherit the handle
    // either.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  InheritableFile(const InheritableFile&) = delete;
  InheritableFile& operator=(const InheritableFile&) = delete;
  ~InheritableFile() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// The call returns the length without the terminator, so resizing leaves just the path; on failure
// it returns 0 and the result is empty.
std::wstring final_path(HANDLE handle) {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  path.resize(length);
  return path;
}

TEST_F(WindowsProcessStart, InheritableHandleOfOursDoesNotReachTheChild) {
  const InheritableFile file(directory_.path() / L"inheritable.txt");
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
  const std::string value = hex_value(file.handle);
  test_support::set_environment("STUB_BROWSER_PROBE_HANDLES", test_support::native(value));
  const std::string inherited_line = value + " file " + hex_text(final_path(file.handle));

  // Control: a plain CreateProcessW that inherits every inheritable handle shows the probe works.
  std::wstring command_line = L"\"" + stub_browser().native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to its command line, hence the mutable buffer. The TRUE asks for
  // handle inheritance.
  ASSERT_TRUE(::CreateProcessW(stub_browser().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process));
  ::WaitForSingleObject(process.hProcess, 30000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const auto control = stub_record::wait_for(record_, 1, kLimit);
  ASSERT_TRUE(control);
  ASSERT_EQ(control->front().handle_lines, std::vector<std::string>{inherited_line});

  ASSERT_TRUE(platform::start_process(stub_browser(), {L"--profile", L"p"}));
  // The control's block is still in the file, so this waits for two and looks at the second.
  const auto starts = stub_record::wait_for(record_, 2, kLimit);
  ASSERT_TRUE(starts);
  ASSERT_EQ(starts->at(1).handle_lines.size(), 1u);
  // The same number may happen to name another object in the child, so the test rejects only a
  // report that shows our file.
  EXPECT_NE(starts->at(1).handle_lines[0], inherited_line);
}

}  // namespace
