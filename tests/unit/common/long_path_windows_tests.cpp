// The paths that the Windows file calls receive: made full by the system, then extended-length;
// and the file layer at a length past MAX_PATH.
#include <gtest/gtest.h>

#include <string>

#include "common/utf.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/windows/long_path.h"
#include "platform/windows/windows_api.h"
#include "support/temporary_directory.h"

namespace {

std::string shown(const std::wstring& text) {
  return common::utf16_to_utf8_lossy(std::u16string(text.begin(), text.end()));
}

TEST(FileCallPath, TheSystemsFullPathInTheExtendedForm) {
  const auto working = platform::current_directory();
  ASSERT_TRUE(working.has_value());
  const std::wstring here = working->native();
  ASSERT_TRUE(here.size() >= 3 && here[1] == L':' && here[2] == L'\\') << shown(here);
  const std::wstring drive = here.substr(0, 3);  // "Z:\"
  const std::wstring base = here.back() == L'\\' ? here : here + L'\\';
  struct Case {
    std::wstring given;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"C:\\dir\\file", L"\\\\?\\C:\\dir\\file"},
      {L"C:/dir/file", L"\\\\?\\C:\\dir\\file"},
      {L"C:\\dir\\.\\sub\\..\\file", L"\\\\?\\C:\\dir\\file"},
      {L"C:\\dir\\..\\..\\file", L"\\\\?\\C:\\file"},
      {L"C:\\dir\\file. . .", L"\\\\?\\C:\\dir\\file"},  // trailing blanks and dots go
      {L"C:\\dir\\file  ", L"\\\\?\\C:\\dir\\file"},
      {L"C:\\dir\\sub\\.", L"\\\\?\\C:\\dir\\sub"},
      {L"\\\\server\\share\\dir\\..\\file", L"\\\\?\\UNC\\server\\share\\file"},
      {L"profile", L"\\\\?\\" + base + L"profile"},
      {L".\\sub\\..\\profile", L"\\\\?\\" + base + L"profile"},
      {L"\\rooted", L"\\\\?\\" + drive + L"rooted"},
      // already in the form: passed as it is, its parts literal
      {L"\\\\?\\C:\\dir\\..\\file", L"\\\\?\\C:\\dir\\..\\file"},
      // nothing to make full: the call gets it unchanged and fails as it always did
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(platform::file_call_path(c.given)), shown(c.expected)) << shown(c.given);
  }
}

// A folder and a file whose full paths pass MAX_PATH: each file call of the layer reaches them.
TEST(FileCallPath, TheFileLayerWorksPastMaxPath) {
  test_support::TemporaryDirectory root;
  std::filesystem::path directory = root.path();
  for (int level = 0; directory.native().size() < 300; ++level) {
    directory /= std::wstring(60, static_cast<wchar_t>(L'a' + level));
    ASSERT_TRUE(::CreateDirectoryW(platform::file_call_path(directory).c_str(), nullptr)) << ::GetLastError();
  }
  const std::filesystem::path file = directory / L"compatibility.ini";
  const std::filesystem::path renamed = directory / L"prefs.js";
  ASSERT_GE(file.native().size(), 300u);
  {
    auto created = platform::create_new_file_deleted_unless_renamed(file);
    ASSERT_TRUE(created.has_value()) << created.error().code;
    ASSERT_TRUE(created->write_all(std::string_view("LastPlatformDir=x\n")).has_value());
    ASSERT_TRUE(created->rename_replacing(renamed).has_value());
  }
  const auto metadata = platform::query_metadata(renamed);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().code;
  EXPECT_TRUE(metadata->is_file);
  const auto held = platform::query_metadata_of_held_file(directory);
  ASSERT_TRUE(held.has_value()) << held.error().code;
  EXPECT_TRUE(held->is_directory);
  {
    auto opened = platform::open_existing_shared_read(renamed);
    ASSERT_TRUE(opened.has_value()) << opened.error().code;
    char buffer[64];
    const auto read = opened->read(buffer);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::string_view(buffer, *read), "LastPlatformDir=x\n");
  }
  // Deleted once the last handle is closed, which the block above did.
  EXPECT_TRUE(platform::remove_file(renamed).has_value());
  EXPECT_FALSE(platform::query_metadata(renamed).has_value());
}

}  // namespace
