// The Windows file layer against a second process that holds a file the way a running browser
// holds its lock file.
#include <gtest/gtest.h>

#include <string>

#include "file_holder.h"
#include "platform/files.h"
#include "platform/native_text.h"
#include "platform/os_error.h"
#include "platform/win_error.h"
#include "platform/windows/file_listing.h"
#include "platform/windows/windows_api.h"
#include "preferences/preferences_rewrite.h"
#include "preferences/preferences_rewrite_internal.h"
#include "test_files.h"

namespace {

using test_support::HeldFile;
using test_support::TemporaryDirectory;
using test_support::write_file;

TEST(HeldLockFileWindows, FileHeldWithoutSharing) {
  TemporaryDirectory profile;
  TemporaryDirectory scratch;
  const auto lock_file = profile.path() / "parent.lock";
  write_file(lock_file, "");
  auto holder = HeldFile::hold("share-none", lock_file, scratch.path());
  ASSERT_TRUE(holder.has_value());

  const auto metadata = platform::query_metadata_of_held_file(lock_file);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().code;
  EXPECT_TRUE(metadata->is_file);
  EXPECT_FALSE(metadata->is_directory);
  // The listing, which the lookup falls back to when opening the entry is refused, sees it too.
  const auto listed = platform::query_metadata_from_listing(lock_file);
  ASSERT_TRUE(listed.has_value()) << listed.error().code;
  EXPECT_TRUE(listed->is_file);
  const auto opened = platform::open_existing_shared_read(lock_file);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code, platform::kErrorSharingViolation);

  holder->release();
  EXPECT_TRUE(platform::open_existing_shared_read(lock_file).has_value());
}

TEST(QueryMetadataFromListing, FileDirectoryAndMissing) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "parent.lock", "");
  std::filesystem::create_directory(scratch.path() / "dir");
  const auto file = platform::query_metadata_from_listing(scratch.path() / "parent.lock");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->is_file);
  EXPECT_FALSE(file->is_directory);
  const auto directory = platform::query_metadata_from_listing(scratch.path() / "dir");
  ASSERT_TRUE(directory.has_value());
  EXPECT_TRUE(directory->is_directory);
  EXPECT_FALSE(directory->is_file);
  const auto missing = platform::query_metadata_from_listing(scratch.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::is_not_found(missing.error())) << missing.error().code;
}

TEST(HeldLockFileWindows, FileHeldSharingRead) {
  TemporaryDirectory profile;
  TemporaryDirectory scratch;
  const auto lock_file = profile.path() / "parent.lock";
  write_file(lock_file, "");
  auto holder = HeldFile::hold("share-read", lock_file, scratch.path());
  ASSERT_TRUE(holder.has_value());
  // The holder writes and allows others to read: a reader that shares writing can open it.
  EXPECT_TRUE(platform::open_existing_shared_read(lock_file).has_value());
}

TEST(RewriteWindows, RenameRefusedWhileAnotherProcessDeniesDelete) {
  TemporaryDirectory profile;
  TemporaryDirectory scratch;
  const auto prefs = profile.path() / "prefs.js";
  const std::string content = "user_pref(\"dom.push.userAgentID\", \"old\");\r\n";
  write_file(prefs, content);
  auto holder = HeldFile::hold("share-read", prefs, scratch.path());
  ASSERT_TRUE(holder.has_value());

  const auto result = preferences::rewrite_preferences(profile.path(), "new");
  holder->release();

  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(preferences::message(result.error()).empty());
  EXPECT_EQ(test_support::read_file(prefs), content);
  EXPECT_EQ(test_support::entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
}

// A file made for a copy goes with its last handle, so also with a process that ends, unless the
// rename has given it its final name.
TEST(DeletedUnlessRenamedWindows, GoesWithItsHandleUnlessRenamed) {
  TemporaryDirectory scratch;
  {
    auto created = platform::create_new_file_deleted_unless_renamed(scratch.path() / ".tmpGONE01");
    ASSERT_TRUE(created.has_value()) << created.error().code;
    ASSERT_TRUE(created->write_all(std::string_view("copy")).has_value());
    const auto again = platform::create_new_file_deleted_unless_renamed(scratch.path() / ".tmpGONE01");
    ASSERT_FALSE(again.has_value());
  }
  EXPECT_TRUE(test_support::entry_names(scratch.path()).empty());

  write_file(scratch.path() / "prefs.js", "old");
  {
    auto created = platform::create_new_file_deleted_unless_renamed(scratch.path() / ".tmpKEPT01");
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->write_all(std::string_view("new")).has_value());
    // A rename that fails leaves the file marked: it still goes with its handle.
    std::filesystem::create_directory(scratch.path() / "dir");
    ASSERT_FALSE(created->rename_replacing(scratch.path() / "dir").has_value());
    ASSERT_TRUE(created->rename_replacing(scratch.path() / "prefs.js").has_value());
  }
  EXPECT_EQ(test_support::read_file(scratch.path() / "prefs.js"), "new");
  EXPECT_EQ(test_support::entry_names(scratch.path()), (std::vector<std::string>{"dir", "prefs.js"}));

  {
    auto created = platform::create_new_file_deleted_unless_renamed(scratch.path() / ".tmpFAIL01");
    ASSERT_TRUE(created.has_value());
    ASSERT_FALSE(created->rename_replacing(scratch.path() / "dir").has_value());
  }
  EXPECT_EQ(test_support::entry_names(scratch.path()), (std::vector<std::string>{"dir", "prefs.js"}));
}

TEST(UnnamedFileWindows, NoneAreMade) {
  TemporaryDirectory scratch;
  const auto created = platform::create_unnamed_file(scratch.path());
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(created->has_value());
}

// A drive-relative profile ("C:rel") while the working directory lies on another drive: Windows
// opens its prefs.js under the current directory of that drive, and the temporary file and the
// rename target must be named from there too, not left relative to whatever directory is current
// when they are used.
TEST(RewriteDriveRelativeProfile, TemporaryFileGoesBesideThePrefsJsThatWasRead) {
  TemporaryDirectory base;
  const auto profile = base.path() / "rel" / "profile";
  std::filesystem::create_directories(profile);
  write_file(profile / "prefs.js", "user_pref(\"dom.push.userAgentID\", \"old\");\n");
  const std::wstring drive = base.path().root_name().wstring();
  const std::wstring other_drive = drive == L"Z:" ? L"C:\\" : L"Z:\\";
  if (::GetFileAttributesW(other_drive.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no second drive";

  // The current directory of the profile's drive, kept where Windows keeps it for a process
  // whose working directory is on another drive.
  const std::wstring drive_variable = L"=" + drive;
  ASSERT_TRUE(::SetEnvironmentVariableW(drive_variable.c_str(), base.path().c_str()));
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(other_drive);
  const std::filesystem::path relative = drive + L"rel\\profile";

  const auto rewritten = preferences::rewrite_preferences(relative, "new");
  const auto failed = preferences::rewrite_preferences_drawing(relative, "newer", [] { return std::string("x/y"); });
  std::filesystem::current_path(saved);
  ::SetEnvironmentVariableW(drive_variable.c_str(), nullptr);

  ASSERT_TRUE(rewritten.has_value()) << preferences::message(rewritten.error());
  EXPECT_EQ(test_support::read_file(profile / "prefs.js"), "user_pref(\"dom.push.userAgentID\", \"new\");\n");
  EXPECT_EQ(test_support::entry_names(profile), std::vector<std::string>{"prefs.js"});
  ASSERT_FALSE(failed.has_value());
  // The error names the temporary file by its full path, in the profile that was read.
  EXPECT_TRUE(preferences::message(failed.error()).ends_with(" at path " + platform::quoted_form(profile / ".tmpx/y")))
      << preferences::message(failed.error());
}

}  // namespace
