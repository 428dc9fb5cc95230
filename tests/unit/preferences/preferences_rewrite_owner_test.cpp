// rewrite_preferences as root on Linux: the new prefs.js keeps the old file's owner, group, every
// mode bit (set-ID and sticky bits included) and its access ACL, and takes none of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "preferences/preferences_rewrite.h"
#include "support/child_mode.h"
#include "support/qemu_user.h"
#include "test_files.h"

namespace {

using test_support::read_file;
using test_support::TemporaryDirectory;
using test_support::write_file;

constexpr const char* kAccessAcl = "system.posix_acl_access";

struct Ownership {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::optional<std::string> acl;  // the raw access ACL, when the file has one

  bool operator==(const Ownership&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Ownership& o) {
  return stream << o.owner << ":" << o.group << " mode " << std::oct << o.mode << std::dec
                << (o.acl ? " with an ACL of " + std::to_string(o.acl->size()) + " bytes" : " without ACL");
}

Ownership ownership_of(const std::filesystem::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("stat failed");
  Ownership result{status.st_uid, status.st_gid, status.st_mode & 07777, std::nullopt};
  std::string acl(1024, '\0');
  const ssize_t size = ::getxattr(path.c_str(), kAccessAcl, acl.data(), acl.size());
  if (size >= 0) result.acl = acl.substr(0, static_cast<std::size_t>(size));
  return result;
}

// setfacl with `arguments`; false when it is missing or refuses (a file system without ACLs).
bool set_acl(const std::vector<std::string>& arguments) {
  if (!std::filesystem::exists("/usr/bin/setfacl")) return false;
  const auto result = test_support::run_child("/usr/bin/setfacl", arguments, std::chrono::seconds(30));
  return result && result->exit_code == 0;
}

struct OwnerCase {
  const char* name;
  uid_t owner;
  gid_t group;
  mode_t mode;
  const char* acl;  // setfacl -m entries for prefs.js, or nullptr
};

void PrintTo(const OwnerCase& c, std::ostream* stream) { *stream << c.name; }

class KeepsOwnership : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(KeepsOwnership, NewPrefsJsHasTheOldOwnerModeAndAcl) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give prefs.js another owner";
  const OwnerCase& c = GetParam();
  TemporaryDirectory profile;
  const auto prefs = profile.path() / "prefs.js";
  write_file(prefs, "user_pref(\"dom.push.userAgentID\", \"old\");\n");
  ASSERT_EQ(::chown(prefs.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(::chmod(prefs.c_str(), c.mode), 0);
  if (c.acl != nullptr && !set_acl({"-m", c.acl, prefs.string()})) {
    GTEST_SKIP() << "setfacl is missing or this file system has no ACLs";
  }
  // chmod after chown, so that setfacl has not cleared the set-ID bits the case asks for.
  ASSERT_EQ(::chmod(prefs.c_str(), c.mode | (ownership_of(prefs).mode & 0070)), 0);
  const Ownership before = ownership_of(prefs);
  ASSERT_EQ(before.owner, c.owner);
  ASSERT_EQ(before.acl.has_value(), c.acl != nullptr);

  const mode_t saved_umask = ::umask(0077);
  const auto result = preferences::rewrite_preferences(profile.path(), "new");
  ::umask(saved_umask);
  ASSERT_TRUE(result.has_value()) << preferences::message(result.error());
  EXPECT_EQ(read_file(prefs), "user_pref(\"dom.push.userAgentID\", \"new\");\n");
  EXPECT_EQ(ownership_of(prefs), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepsOwnership,
                         ::testing::Values(OwnerCase{"SetGroupId", 1000, 1000, 02640, nullptr},
                                           OwnerCase{"SetUserIdAndGroupId", 1234, 5678, 06750, nullptr},
                                           OwnerCase{"Sticky", 1000, 0, 01644, nullptr},
                                           OwnerCase{"OddBits", 0, 1000, 0407, nullptr},
                                           OwnerCase{"NoBits", 1000, 1000, 0, nullptr},
                                           OwnerCase{"AclWithSetGroupId", 1000, 1000, 02640, "u:1001:rw,g:1002:r"},
                                           OwnerCase{"AclOwnedByRoot", 0, 0, 0600, "u:1000:r"}),
                         [](const ::testing::TestParamInfo<OwnerCase>& param) {
                           return std::string(param.param.name);
                         });

struct UserCase {
  const char* name;
  gid_t old_group;
  mode_t old_mode;
  gid_t new_group;  // what a user who is no member of the old group can give
  mode_t new_mode;
};

void PrintTo(const UserCase& c, std::ostream* stream) { *stream << c.name; }

class KeepsOwnershipAsUser : public ::testing::TestWithParam<UserCase> {};

// A helper of an ordinary user may not give a file away: the copy keeps what it may, and the
// rewrite still succeeds.
TEST_P(KeepsOwnershipAsUser, KeepsWhatTheUserMaySet) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run the rewrite as another user";
  }
  const UserCase& c = GetParam();
  constexpr uid_t kUser = 1000;
  TemporaryDirectory profile;
  const auto prefs = profile.path() / "prefs.js";
  write_file(prefs, "user_pref(\"dom.push.userAgentID\", \"old\");\n");
  ASSERT_EQ(::chown(profile.path().c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(prefs.c_str(), kUser, c.old_group), 0);
  ASSERT_EQ(::chmod(prefs.c_str(), c.old_mode), 0);

  // setpriv keeps the environment, and with it the helper mode that it names.
  std::vector<std::string> arguments{"--reuid=1000", "--regid=1000", "--clear-groups", "--"};
  std::ranges::copy(test_support::emulated_command(test_support::this_program()), std::back_inserter(arguments));
  arguments.insert(arguments.end(), {"update", test_support::encode_path(profile.path()), "old", "new"});
  const auto result = test_support::run_child("/usr/bin/setpriv", arguments, std::chrono::seconds(30),
                                              test_support::child_mode_options("prefs-driver").environment);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << result->error;
  EXPECT_EQ(result->error, "");
  EXPECT_EQ(read_file(prefs), "user_pref(\"dom.push.userAgentID\", \"new\");\n");
  EXPECT_EQ(ownership_of(prefs), (Ownership{kUser, c.new_group, c.new_mode, std::nullopt}));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepsOwnershipAsUser,
                         ::testing::Values(UserCase{"OwnGroup", 1000, 02640, 1000, 02640},
                                           UserCase{"GroupOfOthers", 0, 02664, 1000, 02664}),
                         [](const ::testing::TestParamInfo<UserCase>& param) { return std::string(param.param.name); });

// A copy made in a directory with a default ACL takes that ACL; the new prefs.js must not, when
// the old one had none.
TEST(KeepsOwnershipAcl, NoAclFromTheDirectoryDefault) {
  TemporaryDirectory profile;
  const auto prefs = profile.path() / "prefs.js";
  write_file(prefs, "user_pref(\"dom.push.userAgentID\", \"old\");\n");
  ASSERT_EQ(::chmod(prefs.c_str(), 0600), 0);
  if (!set_acl({"-d", "-m", "u:1000:rwx", profile.path().string()})) {
    GTEST_SKIP() << "setfacl is missing or this file system has no ACLs";
  }
  const Ownership before = ownership_of(prefs);
  ASSERT_FALSE(before.acl.has_value());

  const auto result = preferences::rewrite_preferences(profile.path(), "new");
  ASSERT_TRUE(result.has_value()) << preferences::message(result.error());
  EXPECT_EQ(ownership_of(prefs), before);
}

}  // namespace
