// The file operations of the platform layer on real files, with the results the Windows calls
// give on both platforms.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/files.h"
#include "platform/os_error.h"
#include "test_files.h"

namespace {

using test_support::read_file;
using test_support::TemporaryDirectory;
using test_support::write_file;

// Gathers what is left of the file by reading until a read gives a count of zero, the end of the
// file. A failed read throws, which fails the calling test instead of letting it compare a
// shortened text. An empty buffer could make no progress, so chunk must be at least 1.
std::string read_through(platform::ReadOnlyFile& file, std::size_t chunk) {
  std::string text;
  std::string buffer(chunk, '\0');
  for (;;) {
    auto count = file.read(buffer);
    if (!count) throw std::runtime_error("read failed");
    if (*count == 0) return text;
    // A read may fill less than the buffer, and what lies past the count can be left from an
    // earlier read. With full reads, 5000 bytes in chunks of 4096 come as 4096, 904 and then 0.
    text.append(buffer.data(), *count);
  }
}

TEST(QueryMetadata, FileAndDirectory) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "f", "x");
  const auto file = platform::query_metadata(scratch.path() / "f");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->is_file);
  EXPECT_FALSE(file->is_directory);
  const auto directory = platform::query_metadata(scratch.path());
  ASSERT_TRUE(directory.has_value());
  EXPECT_FALSE(directory->is_file);
  EXPECT_TRUE(directory->is_directory);
}

TEST(QueryMetadata, MissingEntriesAreNotFound) {
  TemporaryDirectory scratch;
  // The second path lacks its parent directory as well. Windows has separate codes for a missing
  // file and a missing path, and is_not_found must accept both, whichever of the two lookups gave
  // them.
  for (const auto& path : {scratch.path() / "missing", scratch.path() / "gone" / "missing"}) {
    for (const auto& result : {platform::query_metadata(path), platform::query_metadata_of_held_file(path)}) {
      ASSERT_FALSE(result.has_value()) << path;
      EXPECT_TRUE(platform::is_not_found(result.error())) << path << " " << result.error().code;
    }
  }
}

TEST(QueryMetadataOfHeldFile, FileAndDirectory) {
  TemporaryDirectory scratch;
  // The file is empty, so its kind must be told without relying on any content.
  write_file(scratch.path() / "parent.lock", "");
  std::filesystem::create_directory(scratch.path() / "dir");
  const auto file = platform::query_metadata_of_held_file(scratch.path() / "parent.lock");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->is_file);
  const auto directory = platform::query_metadata_of_held_file(scratch.path() / "dir");
  ASSERT_TRUE(directory.has_value());
  EXPECT_TRUE(directory->is_directory);
  EXPECT_FALSE(directory->is_file);
}

TEST(OpenExistingSharedRead, ReadsTheBytes) {
  TemporaryDirectory scratch;
  std::string content;
  // The bytes run through 0 to 250 again and again, so they include NUL, CR, LF and 0x1A, which a
  // text-mode read could change or stop at.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i % 251);
  write_file(scratch.path() / "data", content);
  // Chunks of 7 leave a last read of 2 bytes (714 * 7 = 4998), and 65536 is larger than the whole
  // file. Each round opens the file anew, because the round before has read to its end.
  for (const std::size_t chunk : {1u, 7u, 4096u, 65536u}) {
    auto file = platform::open_existing_shared_read(scratch.path() / "data");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(read_through(*file, chunk), content) << chunk;
  }
}

TEST(OpenExistingSharedRead, NeverCreates) {
  TemporaryDirectory scratch;
  const auto result = platform::open_existing_shared_read(scratch.path() / "parent.lock");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(platform::is_not_found(result.error()));
  // An opening that created the file and then failed would pass the checks above; the empty
  // listing rules that out.
  EXPECT_TRUE(test_support::entry_names(scratch.path()).empty());
}

TEST(OpenExistingSharedRead, DirectoryFails) {
  TemporaryDirectory scratch;
  std::filesystem::create_directory(scratch.path() / "parent.lock");
  // POSIX open accepts a directory for reading and the error would come with the first read, so a
  // plain open is not enough here: the opening itself has to fail.
  EXPECT_FALSE(platform::open_existing_shared_read(scratch.path() / "parent.lock").has_value());
}

TEST(OpenExistingSharedRead, OthersMayWriteAndDeleteWhileOpen) {
  TemporaryDirectory scratch;
  const auto path = scratch.path() / "prefs.js";
  write_file(path, "old");
  // This handle stays open to the end of the test, so the write and the removal below both happen
  // under it. On Windows they succeed only if the opening shared writing and deletion.
  auto file = platform::open_existing_shared_read(path);
  ASSERT_TRUE(file.has_value());
  write_file(path, "written");
  EXPECT_EQ(read_file(path), "written");
  EXPECT_TRUE(platform::remove_file(path).has_value());
}

TEST(OpenExistingSharedRead, TwoReadersAtOnce) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "f", "abc");
  auto first = platform::open_existing_shared_read(scratch.path() / "f");
  auto second = platform::open_existing_shared_read(scratch.path() / "f");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // The first reader still has the file open while the second reads it through.
  EXPECT_EQ(read_through(*second, 16), "abc");
}

TEST(CreateNewFile, ExclusiveCreation) {
  TemporaryDirectory scratch;
  const auto path = scratch.path() / ".tmpABCDEF";
  auto created = platform::create_new_file(path);
  ASSERT_TRUE(created.has_value());
  // The first handle is still open, yet the error has to be that the name exists, not that the
  // file is in use.
  const auto again = platform::create_new_file(path);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(platform::is_already_exists(again.error())) << again.error().code;
  write_file(scratch.path() / "other", "keep");
  const auto over_existing = platform::create_new_file(scratch.path() / "other");
  ASSERT_FALSE(over_existing.has_value());
  EXPECT_TRUE(platform::is_already_exists(over_existing.error()));
  // A refused creation must not have truncated the file it met.
  EXPECT_EQ(read_file(scratch.path() / "other"), "keep");
}

TEST(CreateNewFile, MissingDirectoryIsNotFound) {
  TemporaryDirectory scratch;
  const auto result = platform::create_new_file(scratch.path() / "gone" / "f");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(platform::is_not_found(result.error())) << result.error().code;
}

TEST(CreateNewFile, WritesAndRenamesWhileOpen) {
  TemporaryDirectory scratch;
  const auto target = scratch.path() / "prefs.js";
  write_file(target, "old content that is longer");
  auto created = platform::create_new_file(scratch.path() / ".tmp000000");
  ASSERT_TRUE(created.has_value());
  const std::string big(100000, 'b');
  ASSERT_TRUE(created->write_all(std::string_view("first ")).has_value());
  ASSERT_TRUE(created->write_all(big).has_value());
  // Flushing before the rename puts the content on storage before prefs.js refers to it; in the
  // other order a crash could leave the final name on incomplete data.
  ASSERT_TRUE(created->flush_to_storage().has_value());
  // The target already exists and is replaced. An open handle belongs to the file and not to its
  // name, so the write that follows continues at the same position.
  ASSERT_TRUE(created->rename_replacing(target).has_value());
  // Still open, now under its new name.
  ASSERT_TRUE(created->write_all(std::string_view(" last")).has_value());
  // Assigning an error destroys the file object held in created, so its handle is gone before the
  // content is read back. The code 0 is not looked at.
  created = std::unexpected(platform::OsError{0});
  EXPECT_EQ(read_file(target), "first " + big + " last");
  // The temporary name is gone too: the file was moved, not copied.
  EXPECT_EQ(test_support::entry_names(scratch.path()), std::vector<std::string>{"prefs.js"});
  EXPECT_TRUE(platform::flush_directory(scratch.path()).has_value());
}

TEST(RemoveFile, RemovesAndReportsMissing) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "f", "x");
  EXPECT_TRUE(platform::remove_file(scratch.path() / "f").has_value());
  EXPECT_TRUE(test_support::entry_names(scratch.path()).empty());
  // A second removal is an error, unlike std::filesystem::remove, which just returns false for a
  // missing file.
  const auto again = platform::remove_file(scratch.path() / "f");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(platform::is_not_found(again.error()));
}

TEST(RemoveFile, RemovesAFileThatWasJustClosed) {
  TemporaryDirectory scratch;
  {
    // The inner block ends the life of this object, so the file is closed before remove_file is
    // called. The name must be gone as soon as that call returns.
    auto created = platform::create_new_file(scratch.path() / "f");
    ASSERT_TRUE(created.has_value());
  }
  EXPECT_TRUE(platform::remove_file(scratch.path() / "f").has_value());
  EXPECT_TRUE(test_support::entry_names(scratch.path()).empty());
}

}  // namespace
