// rewrite_preferences on Linux: permission bits, and the failures that only the file system
// can cause (no right to create, rename refused, writes refused).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/native_text.h"
#include "platform/os_error.h"
#include "preferences/preferences_rewrite.h"
#include "preferences/push_preferences.h"
#include "test_files.h"

namespace {

using test_support::entry_names;
using test_support::read_file;
using test_support::TemporaryDirectory;
using test_support::write_file;

// Exercises the rewrite against real files in a temporary profile directory. The tests prepare a
// prefs.js, run the rewrite in this process or in a helper, and then look at the result or its
// message, the bytes of prefs.js and the directory listing, where a leftover temporary file would
// show. The failures come from the kernel, through mode bits, the immutable attribute or a file
// size limit. The umask and the directory's attributes are put back before the assertions on the
// result, because a failing ASSERT returns at once and would skip the restoring.
std::string id_line(std::string_view value) {
  return "user_pref(\"dom.push.userAgentID\", \"" + std::string(value) + "\");";
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("stat failed");
  return status.st_mode & 07777;
}

// A prefs.js that is a device or a FIFO would be read without end or block the reader: it reads
// as missing, and the rewrite refuses it without creating anything.
TEST(PrefsJsThatIsNoRegularFile, ReadsAsMissingAndIsNotRewritten) {
  // Two kinds, because they go wrong in different ways: opening a FIFO for reading can wait for a
  // writer, while /dev/zero opens at once and never reaches an end. The device is reached through
  // a symlink, so a check of the link alone would not see what is behind it.
  for (const std::string kind : {"dev-zero", "fifo"}) {
    TemporaryDirectory profile;
    const auto prefs = profile.path() / "prefs.js";
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", prefs);
    }
    EXPECT_FALSE(preferences::read_push_preferences(profile.path()).has_value()) << kind;
    const auto rewritten = preferences::rewrite_preferences(profile.path(), "new");
    ASSERT_FALSE(rewritten.has_value()) << kind;
    EXPECT_EQ(preferences::message(rewritten.error()), "prefs.js is not a regular file");
    EXPECT_EQ(entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
  }
}

class KeepsPermissions : public ::testing::TestWithParam<mode_t> {};

TEST_P(KeepsPermissions, NewPrefsJsHasTheOldBits) {
  TemporaryDirectory profile;
  const auto prefs = profile.path() / "prefs.js";
  write_file(prefs, id_line("old") + "\n");
  // An explicit chmod, since the mode given at creation is filtered by the umask. With the 0077
  // set below, a copy created with 0644 would come out as 0600.
  ASSERT_EQ(::chmod(prefs.c_str(), GetParam()), 0);
  // The umask must not decide the bits of the copy.
  const mode_t saved_umask = ::umask(0077);
  const auto result = preferences::rewrite_preferences(profile.path(), "new");
  ::umask(saved_umask);
  ASSERT_TRUE(result.has_value()) << preferences::message(result.error());
  EXPECT_EQ(read_file(prefs), id_line("new") + "\n");
  EXPECT_EQ(mode_of(prefs), GetParam());
}

// 0444 is the case where prefs.js itself is not writable: replacing it by a rename needs write
// permission on the directory, not on the file.
INSTANTIATE_TEST_SUITE_P(Modes, KeepsPermissions, ::testing::Values(0600, 0640, 0644, 0604, 0444, 0755));

// Sets the immutable attribute (root) so that even root cannot create, rename or delete there;
// given back on destruction.
class Immutable {
 public:
  // Failure is not thrown but left in applied(), so a test must ask it before relying on the
  // attribute and skip when it is false.
  explicit Immutable(const std::filesystem::path& path) : path_(path) { set(true); }
  ~Immutable() {
    if (applied_) set(false);
  }
  [[nodiscard]] bool applied() const { return applied_; }

 private:
  void set(bool on) {
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO; read access is enough for the
    // two ioctl calls.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // Only the immutable bit changes. The flags are read first because the set call replaces the
      // whole word and would otherwise drop the file's other attributes.
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) applied_ = on;
    }
    ::close(fd);
  }

  std::filesystem::path path_;
  bool applied_ = false;
};

TEST(RewriteFileSystemFailure, DirectoryWhereFilesCannotBeCreated) {
  TemporaryDirectory profile;
  const auto prefs = profile.path() / "prefs.js";
  const std::string content = id_line("old") + "\n";
  write_file(prefs, content);
  // Optional, so that the attribute can be removed in mid-test. Root ignores the 0555 mode and
  // needs the attribute; another user gets by with the mode and leaves this empty.
  std::optional<Immutable> immutable;
  if (::geteuid() == 0) {
    immutable.emplace(profile.path());
    if (!immutable->applied()) GTEST_SKIP() << "running as root without a way to make the directory unwritable";
  } else {
    ASSERT_EQ(::chmod(profile.path().c_str(), 0555), 0);
  }
  // What creating a file there gives.
  const int probe = ::open((profile.path() / "probe").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // errno is taken right after the open, before another call can change it. The probe supplies the
  // expected error because it depends on the branch above: EPERM for an immutable directory,
  // EACCES for mode 0555.
  const platform::OsError error{static_cast<std::uint32_t>(errno)};
  ASSERT_LT(probe, 0);

  const auto result = preferences::rewrite_preferences(profile.path(), "new");
  // The attribute goes first: an immutable directory refuses the chmod that follows, and the
  // temporary directory could not be emptied.
  immutable.reset();
  ::chmod(profile.path().c_str(), 0755);

  ASSERT_FALSE(result.has_value());
  const std::string quoted_directory = platform::quoted_form(profile.path());
  // "<error> at path "<profile>/.tmpXXXXXX""
  const std::string head =
      platform::io_error_text(error) + " at path " + quoted_directory.substr(0, quoted_directory.size() - 1) + "/.tmp";
  ASSERT_TRUE(preferences::message(result.error()).starts_with(head)) << preferences::message(result.error());
  const std::string rest = preferences::message(result.error()).substr(head.size());
  // Six drawn characters and the closing quote that was cut off the directory's quoted form: 6 + 1
  // = 7.
  ASSERT_EQ(rest.size(), 7u) << preferences::message(result.error());
  EXPECT_EQ(rest.back(), '"');
  EXPECT_EQ(read_file(prefs), content);
  EXPECT_EQ(entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
}

TEST(RewriteFileSystemFailure, RenameRefused) {
  TemporaryDirectory profile;
  const auto prefs = profile.path() / "prefs.js";
  const std::string content = id_line("old") + "\n// more\n";
  write_file(prefs, content);
  // Declared after the profile, so it is destroyed first and the file can be deleted again. The
  // directory stays writable, so the temporary file can be created and the refusal comes when
  // prefs.js is to be replaced.
  Immutable immutable(prefs);
  if (!immutable.applied()) GTEST_SKIP() << "the file system or this user cannot make prefs.js immutable";

  const auto result = preferences::rewrite_preferences(profile.path(), "new");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(preferences::message(result.error()), platform::io_error_text(platform::OsError{EPERM}));
  EXPECT_EQ(read_file(prefs), content);
  EXPECT_EQ(entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
}

TEST(RewriteFileSystemFailure, WriteRefusedPartWay) {
  TemporaryDirectory profile;
  const auto prefs = profile.path() / "prefs.js";
  std::string content;
  // Each line takes 67 to 69 bytes, about 27 KB in all, so the copy passes 4096 bytes long before
  // it reaches the ID line at the end.
  for (int i = 0; i < 400; ++i)
    content += "user_pref(\"filler." + std::to_string(i) + "\", \"" + std::string(40, 'f') + "\");\n";
  content += id_line("old") + "\n";
  write_file(prefs, content);

  // Runs in a child process, so that the limit does not bind the test program's own writes.
  const auto result = test_support::run_helper(
      "prefs-driver", {"update-limited", test_support::encode_path(profile.path()), "old", "new", "4096"});

  ASSERT_TRUE(result.has_value());
  // The helper exits with 0 even though the rewrite failed; the failure shows only in its error
  // output.
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->output, "Need to update old -> new\n");
  EXPECT_EQ(result->error,
            "Error rewriting preferences file: " + platform::io_error_text(platform::OsError{EFBIG}) + "\n");
  EXPECT_EQ(read_file(prefs), content);
  EXPECT_EQ(entry_names(profile.path()), std::vector<std::string>{"prefs.js"});
}

}  // namespace
