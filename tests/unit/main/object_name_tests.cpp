// Object names: the FNV-1a hash, the name layout and the path keys that feed it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "main/instance_objects.h"
#include "main/object_name.h"
#include "platform/native_text.h"

namespace {

namespace fs = std::filesystem;

TEST(Fnv1a, MatchesPublishedValues) {
  EXPECT_EQ(wendrel::fnv1a(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(wendrel::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(wendrel::fnv1a("foobar"), 0x85944171f73967e8ULL);
  // Continuing a hash is the same as hashing the concatenation.
  EXPECT_EQ(wendrel::fnv1a("bar", wendrel::fnv1a("foo")), wendrel::fnv1a("foobar"));
}

class ObjectNames : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("wendrel-names-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "Install");
    fs::create_directories(root_ / "Profile");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ObjectNames, LayoutAndHashInput) {
  const fs::path install = root_ / "Install";
  const fs::path profile = root_ / "Profile";
  const std::string with_profile = wendrel::format_object_name("profile", install, profile);
  const std::uint64_t expected_hash =
      wendrel::fnv1a(wendrel::path_key(profile), wendrel::fnv1a(std::string_view("\0", 1), wendrel::fnv1a(wendrel::path_key(install))));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(expected_hash));
  EXPECT_EQ(with_profile, std::string("Local\\HalvornNotificationHelper-profile-") + hex);

  const std::string global = wendrel::format_object_name("stop", install, std::nullopt);
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(wendrel::fnv1a(wendrel::path_key(install))));
  EXPECT_EQ(global, std::string("Global\\HalvornNotificationHelper-stop-") + hex);
  EXPECT_TRUE(std::regex_match(global, std::regex(R"(Global\\HalvornNotificationHelper-stop-[0-9a-f]{16})")));
}

TEST_F(ObjectNames, ExistingDirectoryKeyIsCanonical) {
  const fs::path profile = root_ / "Profile";
  const fs::path dotted = root_ / "Install" / ".." / "Profile";
  EXPECT_EQ(wendrel::path_key(profile), wendrel::path_key(dotted));
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(wendrel::path_key("Profile"), wendrel::path_key(profile));
  fs::current_path(previous);
#if defined(_WIN32)
  // Case as stored on disk, with the long-path prefix.
  EXPECT_TRUE(wendrel::path_key(profile).starts_with("\\\\?\\")) << wendrel::path_key(profile);
  EXPECT_EQ(wendrel::path_key(root_ / "PROFILE"), wendrel::path_key(profile));
#endif
}

TEST_F(ObjectNames, MissingPathKeyIsLowerCasedText) {
  const fs::path missing(platform::native_from_utf8("C:\\Users\\A\\Missing-Profile-\xC4\xB0"));
  EXPECT_EQ(wendrel::path_key(missing), "c:\\users\\a\\missing-profile-i\xCC\x87");
  EXPECT_EQ(wendrel::path_key("/no/such/DIR"), wendrel::path_key("/no/such/dir"));
}

TEST_F(ObjectNames, CanonicalAndFallbackKeysDiffer) {
  // The same text names a different object before and after the directory exists.
  const fs::path later = root_ / "Later";
  const std::string before = wendrel::format_object_name("profile", root_ / "Install", later);
  fs::create_directories(later);
  const std::string after = wendrel::format_object_name("profile", root_ / "Install", later);
  EXPECT_NE(before, after);
}

TEST(SecurityDescriptor, TextOfTheInstallationStopEvent) {
  EXPECT_EQ(wendrel::installation_stop_event_security(), "D:(A;;1048578;;;AU)(A;;2031619;;;SY)(A;;2031619;;;BA)");
}

}  // namespace
