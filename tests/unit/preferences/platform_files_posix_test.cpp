// The POSIX file layer: links followed, descriptors close-on-exec, creation modes, and the
// advisory locks that stand in for a running browser's share mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "file_holder.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"
#include "test_files.h"

namespace {

using test_support::HeldFile;
using test_support::TemporaryDirectory;
using test_support::write_file;

TEST(QueryMetadataPosix, LinksAreFollowed) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "target", "x");
  std::filesystem::create_directory(scratch.path() / "dir");
  std::filesystem::create_symlink("target", scratch.path() / "file-link");
  std::filesystem::create_directory_symlink("dir", scratch.path() / "dir-link");
  std::filesystem::create_symlink("missing", scratch.path() / "dangling");
  for (const auto query : {&platform::query_metadata, &platform::query_metadata_of_held_file}) {
    const auto file = query(scratch.path() / "file-link");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->is_file);
    const auto directory = query(scratch.path() / "dir-link");
    ASSERT_TRUE(directory.has_value());
    EXPECT_TRUE(directory->is_directory);
    EXPECT_FALSE(directory->is_file);
    const auto dangling = query(scratch.path() / "dangling");
    ASSERT_FALSE(dangling.has_value());
    EXPECT_TRUE(platform::is_not_found(dangling.error()));
  }
}

TEST(QueryMetadataPosix, DevicesFifosAndSocketsAreNoFiles) {
  TemporaryDirectory scratch;
  ASSERT_EQ(::mkfifo((scratch.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", scratch.path() / "zero-link");
  for (const auto& path : {scratch.path() / "fifo", scratch.path() / "zero-link", std::filesystem::path("/dev/null")}) {
    const auto metadata = platform::query_metadata(path);
    ASSERT_TRUE(metadata.has_value()) << path;
    EXPECT_FALSE(metadata->is_file) << path;
    EXPECT_FALSE(metadata->is_directory) << path;
    auto opened = platform::open_existing_shared_read(path);
    ASSERT_TRUE(opened.has_value()) << path;
    EXPECT_FALSE(opened->is_regular_file()) << path;
  }
  write_file(scratch.path() / "plain", "x");
  auto plain = platform::open_existing_shared_read(scratch.path() / "plain");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->is_regular_file());
}

TEST(QueryMetadataPosix, UnreadableFileIsStillFound) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "parent.lock", "");
  ASSERT_EQ(::chmod((scratch.path() / "parent.lock").c_str(), 0), 0);
  const auto metadata = platform::query_metadata_of_held_file(scratch.path() / "parent.lock");
  ASSERT_TRUE(metadata.has_value());
  EXPECT_TRUE(metadata->is_file);
}

TEST(OpenExistingSharedReadPosix, DirectoryFailsAsIsADirectory) {
  TemporaryDirectory scratch;
  const auto result = platform::open_existing_shared_read(scratch.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, static_cast<std::uint32_t>(EISDIR));
}

TEST(OpenExistingSharedReadPosix, FifoDoesNotBlock) {
  TemporaryDirectory scratch;
  const auto fifo = scratch.path() / "prefs.js";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto file = platform::open_existing_shared_read(fifo);
  ASSERT_TRUE(file.has_value());
  char byte = 0;
  const auto count = file->read(std::span<char>(&byte, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
}

// The flags of this process's descriptors whose /proc link target satisfies `wanted`.
template <class Wanted>
std::vector<std::string> descriptor_flags_where(const Wanted& wanted) {
  std::vector<std::string> flags;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || !wanted(target.string())) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string line;
    while (std::getline(info, line)) {
      if (line.starts_with("flags:")) flags.push_back(line.substr(6));
    }
  }
  return flags;
}

// The flags of this process's descriptors that are open on `path`.
std::vector<std::string> descriptor_flags_for(const std::filesystem::path& path) {
  const std::string wanted = std::filesystem::canonical(path).string();
  return descriptor_flags_where([&](const std::string& target) { return target == wanted; });
}

// The flags of this process's descriptors that are open on a file without a name in `directory`.
std::vector<std::string> unnamed_descriptor_flags_in(const std::filesystem::path& directory) {
  const std::string prefix = std::filesystem::canonical(directory).string() + "/#";
  return descriptor_flags_where(
      [&](const std::string& target) { return target.starts_with(prefix) && target.ends_with(" (deleted)"); });
}

bool has_close_on_exec(const std::string& octal_flags) {
  return (std::stoul(octal_flags, nullptr, 8) & O_CLOEXEC) != 0;
}

TEST(OpenExistingSharedReadPosix, OthersMayReplaceWhileOpen) {
  TemporaryDirectory scratch;
  const auto path = scratch.path() / "prefs.js";
  write_file(path, "old");
  auto file = platform::open_existing_shared_read(path);
  ASSERT_TRUE(file.has_value());
  {
    auto replacement = platform::create_new_file(scratch.path() / "new");
    ASSERT_TRUE(replacement.has_value());
    ASSERT_TRUE(replacement->write_all(std::string_view("replaced")).has_value());
    ASSERT_TRUE(replacement->rename_replacing(path).has_value());
  }
  EXPECT_EQ(test_support::read_file(path), "replaced");
  // The open file still reads the old content.
  char buffer[16];
  const auto count = file->read(buffer);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(std::string(buffer, *count), "old");
}

TEST(DescriptorsPosix, CloseOnExec) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "read", "x");
  auto reading = platform::open_existing_shared_read(scratch.path() / "read");
  ASSERT_TRUE(reading.has_value());
  auto writing = platform::create_new_file(scratch.path() / "new");
  ASSERT_TRUE(writing.has_value());
  for (const auto& name : {"read", "new"}) {
    const auto flags = descriptor_flags_for(scratch.path() / name);
    ASSERT_EQ(flags.size(), 1u) << name;
    EXPECT_TRUE(has_close_on_exec(flags.front())) << name << flags.front();
  }
}

TEST(CreateNewFilePosix, OwnerOnlyUntilPermissionsAreCopied) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "old", "x");
  ASSERT_EQ(::chmod((scratch.path() / "old").c_str(), 0644), 0);
  const mode_t saved_umask = ::umask(0);
  auto created = platform::create_new_file(scratch.path() / "new");
  ::umask(saved_umask);
  ASSERT_TRUE(created.has_value());
  struct stat status{};
  ASSERT_EQ(::stat((scratch.path() / "new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  auto old = platform::open_existing_shared_read(scratch.path() / "old");
  ASSERT_TRUE(old.has_value());
  ASSERT_TRUE(created->copy_ownership_and_permissions_from(*old).has_value());
  ASSERT_EQ(::stat((scratch.path() / "new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A copy written into a file without a name: nothing shows in the directory until it takes its
// name, and a name that is taken is refused as an exclusive create would refuse it.
TEST(UnnamedFilePosix, TakesItsNameOnlyWhenAsked) {
  TemporaryDirectory scratch;
  write_file(scratch.path() / "taken", "someone else's");
  const mode_t saved_umask = ::umask(0);
  auto created = platform::create_unnamed_file(scratch.path());
  ::umask(saved_umask);
  ASSERT_TRUE(created.has_value()) << created.error().code;
  ASSERT_TRUE(created->has_value()) << "this file system refuses unnamed files";
  platform::NewFile& file = **created;
  ASSERT_TRUE(file.write_all(std::string_view("copy")).has_value());
  EXPECT_EQ(test_support::entry_names(scratch.path()), std::vector<std::string>{"taken"});

  const auto refused = file.take_name(scratch.path() / "taken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(platform::is_already_exists(refused.error())) << refused.error().code;
  EXPECT_EQ(test_support::read_file(scratch.path() / "taken"), "someone else's");

  // Its descriptor stays the one of a deleted entry, even once the file has a name.
  const auto flags = unnamed_descriptor_flags_in(scratch.path());
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_TRUE(has_close_on_exec(flags.front())) << flags.front();
  ASSERT_TRUE(file.take_name(scratch.path() / ".tmpNAMED1").has_value());
  struct stat status{};
  ASSERT_EQ(::stat((scratch.path() / ".tmpNAMED1").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_TRUE(file.rename_replacing(scratch.path() / "taken").has_value());
  EXPECT_EQ(test_support::read_file(scratch.path() / "taken"), "copy");
  EXPECT_EQ(test_support::entry_names(scratch.path()), std::vector<std::string>{"taken"});
}

TEST(UnnamedFilePosix, LeavesNothingWhenClosedWithoutAName) {
  TemporaryDirectory scratch;
  {
    auto created = platform::create_unnamed_file(scratch.path());
    ASSERT_TRUE(created.has_value() && created->has_value());
    ASSERT_TRUE((*created)->write_all(std::string(100000, 'x')).has_value());
  }
  EXPECT_TRUE(test_support::entry_names(scratch.path()).empty());
  const auto missing = platform::create_unnamed_file(scratch.path() / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(platform::is_not_found(missing.error()));
}

TEST(FlushDirectoryPosix, MissingDirectoryFails) {
  TemporaryDirectory scratch;
  const auto result = platform::flush_directory(scratch.path() / "gone");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(platform::is_not_found(result.error()));
}

struct LockCase {
  const char* mode;
  bool blocks_the_lock_file;
  // prefs.js and compatibility.ini: only an fcntl write lock, which costs one exact query, fails
  // their open.
  bool blocks_other_files;
};

class HeldLockFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(HeldLockFile, OpenFailsOnlyUnderAnExclusiveLock) {
  TemporaryDirectory profile;
  TemporaryDirectory scratch;
  const auto lock_file = profile.path() / "parent.lock";
  write_file(lock_file, "");
  auto holder = HeldFile::hold(GetParam().mode, lock_file, scratch.path());
  ASSERT_TRUE(holder.has_value()) << GetParam().mode;

  const auto metadata = platform::query_metadata_of_held_file(lock_file);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_TRUE(metadata->is_file);
  struct Opener {
    const char* label;
    std::expected<platform::ReadOnlyFile, platform::OsError> (*open)(const std::filesystem::path&);
    bool blocked;
  };
  for (const Opener& opener :
       {Opener{"lock file", &platform::open_lock_file_shared_read, GetParam().blocks_the_lock_file},
        Opener{"other file", &platform::open_existing_shared_read, GetParam().blocks_other_files}}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The second attempt shows that the first one left the holder's lock in place.
      const auto opened = opener.open(lock_file);
      if (opener.blocked) {
        ASSERT_FALSE(opened.has_value()) << opener.label;
        EXPECT_EQ(opened.error().code, static_cast<std::uint32_t>(EWOULDBLOCK));
        EXPECT_EQ(platform::io_error_text(opened.error()),
                  std::string(std::strerror(EWOULDBLOCK)) + " (os error " + std::to_string(EWOULDBLOCK) + ")");
      } else {
        EXPECT_TRUE(opened.has_value()) << opener.label;
      }
    }
  }

  holder->release();
  EXPECT_TRUE(platform::open_lock_file_shared_read(lock_file).has_value());
  EXPECT_EQ(test_support::read_file(lock_file), "");
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldLockFile,
                         ::testing::Values(LockCase{"flock-exclusive", true, false},
                                           LockCase{"fcntl-write", true, true}, LockCase{"ofd-write", true, true},
                                           LockCase{"flock-shared", false, false}, LockCase{"fcntl-read", false, false},
                                           LockCase{"ofd-read", false, false}),
                         [](const auto& test_info) {
                           std::string name = test_info.param.mode;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

// The check's answer for a lock file that another open file holds exclusively.
void expect_held(const std::filesystem::path& lock_file) {
  const auto opened = platform::open_lock_file_shared_read(lock_file);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code, static_cast<std::uint32_t>(EWOULDBLOCK));
}

// The lock is on the file, not on a name: a browser that holds the file through another link of
// it holds the profile.
TEST(HeldLockFilePosix, LockThroughAHardLinkCounts) {
  TemporaryDirectory profile;
  TemporaryDirectory scratch;
  write_file(profile.path() / "parent.lock", "");
  std::filesystem::create_hard_link(profile.path() / "parent.lock", profile.path() / "other-name");
  for (const char* mode : {"flock-exclusive", "fcntl-write", "ofd-write"}) {
    auto holder = HeldFile::hold(mode, profile.path() / "other-name", scratch.path());
    ASSERT_TRUE(holder.has_value()) << mode;
    SCOPED_TRACE(mode);
    expect_held(profile.path() / "parent.lock");
  }
}

// The shared flock that the check takes is dropped before it returns, even while the caller still
// holds the file: a browser that starts right then gets its exclusive lock at once.
TEST(HeldLockFilePosix, CheckLeavesNoLockBehind) {
  TemporaryDirectory profile;
  const auto lock_file = profile.path() / "parent.lock";
  write_file(lock_file, "");
  auto opened = platform::open_lock_file_shared_read(lock_file);
  ASSERT_TRUE(opened.has_value());
  // Another open file description of this process conflicts with the check's as another
  // process's would.
  const platform::UniqueFd browser(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(browser);
  EXPECT_EQ(::flock(browser.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  struct flock whole_file{};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(browser.get(), F_OFD_SETLK, &whole_file), 0) << std::strerror(errno);
  EXPECT_EQ(test_support::read_file(lock_file), "");
}

// A FIFO in place of the lock file: the open waits for no writer, and a lock on it is found like
// a lock on a file.
TEST(HeldLockFilePosix, FifoDoesNotBlockTheCheck) {
  TemporaryDirectory profile;
  TemporaryDirectory scratch;
  const auto lock_file = profile.path() / "parent.lock";
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
  EXPECT_TRUE(platform::open_lock_file_shared_read(lock_file).has_value());
  auto holder = HeldFile::hold("flock-exclusive", lock_file, scratch.path());
  ASSERT_TRUE(holder.has_value());
  expect_held(lock_file);
}

TEST(HeldLockFilePosix, LockOnAnotherFileDoesNotCount) {
  TemporaryDirectory profile;
  TemporaryDirectory scratch;
  write_file(profile.path() / "parent.lock", "");
  write_file(profile.path() / "other.lock", "");
  auto flock_holder = HeldFile::hold("flock-exclusive", profile.path() / "other.lock", scratch.path());
  ASSERT_TRUE(flock_holder.has_value());
  EXPECT_TRUE(platform::open_lock_file_shared_read(profile.path() / "parent.lock").has_value());
}

}  // namespace

namespace {

// The two subvolumes that on_btrfs_subvolumes.sh made, or none where the test does not run under it.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> btrfs_subvolumes() {
  const char* listed = std::getenv("WENDREL_BTRFS_SUBVOLUMES");
  if (listed == nullptr) return std::nullopt;
  const std::string text(listed);
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair{std::filesystem::path(text.substr(0, colon)), std::filesystem::path(text.substr(colon + 1))};
}

struct StatOf {
  dev_t device;
  ino_t inode;
};

StatOf stat_of(const std::filesystem::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return {0, 0};
  return {status.st_dev, status.st_ino};
}

// A profile in one subvolume and an unrelated one in another, made alike, so that each file has
// the inode number of its namesake on one file system. Only a lock on the file that is opened may
// count.
TEST(HeldLockFileOnBtrfs, ALockOnASameNumberedFileInAnotherSubvolumeDoesNotCount) {
  const auto subvolumes = btrfs_subvolumes();
  if (!subvolumes) GTEST_SKIP() << "needs two btrfs subvolumes: run by on_btrfs_subvolumes.sh as root";
  TemporaryDirectory scratch;
  const std::filesystem::path profile = subvolumes->first / "profile";
  const std::filesystem::path unrelated = subvolumes->second / "profile";
  for (const auto& directory : {profile, unrelated}) {
    std::filesystem::create_directory(directory);
    write_file(directory / "parent.lock", "");
    write_file(directory / "prefs.js", "user_pref(\"dom.push.userAgentID\", \"abc\");\n");
  }
  for (const char* name : {"parent.lock", "prefs.js"}) {
    const StatOf ours = stat_of(profile / name);
    const StatOf theirs = stat_of(unrelated / name);
    ASSERT_EQ(ours.inode, theirs.inode) << name << ": the subvolumes did not number their files alike";
    ASSERT_NE(ours.device, theirs.device) << name;
  }

  for (const char* mode : {"flock-exclusive", "fcntl-write", "ofd-write"}) {
    SCOPED_TRACE(mode);
    {
      auto lock_holder = HeldFile::hold(mode, unrelated / "parent.lock", scratch.path());
      auto prefs_holder = HeldFile::hold(mode, unrelated / "prefs.js", scratch.path());
      ASSERT_TRUE(lock_holder.has_value() && prefs_holder.has_value());
      EXPECT_TRUE(platform::open_lock_file_shared_read(profile / "parent.lock").has_value());
      EXPECT_TRUE(platform::open_existing_shared_read(profile / "prefs.js").has_value());
      EXPECT_TRUE(platform::open_lock_file_shared_read(profile / "prefs.js").has_value());

      // The profile's own lock file, held the same way beside the unrelated lock, still counts.
      auto browser = HeldFile::hold(mode, profile / "parent.lock", scratch.path());
      ASSERT_TRUE(browser.has_value());
      const auto opened = platform::open_lock_file_shared_read(profile / "parent.lock");
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().code, static_cast<std::uint32_t>(EWOULDBLOCK));
    }
    EXPECT_TRUE(platform::open_lock_file_shared_read(profile / "parent.lock").has_value());
  }
}

}  // namespace
