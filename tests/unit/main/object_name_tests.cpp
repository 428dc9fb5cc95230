// Object names: the FNV-1a hash, the name layout and the path keys that feed it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "common/fnv1a.h"
#include "main/instance_objects.h"
#include "main/object_name.h"
#include "platform/native_text.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

TEST(Fnv1a, MatchesPublishedValues) {
  EXPECT_EQ(common::fnv1a(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(common::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(common::fnv1a("foobar"), 0x85944171f73967e8ULL);
  // Continuing a hash is the same as hashing the concatenation.
  EXPECT_EQ(common::fnv1a("bar", common::fnv1a("foo")), common::fnv1a("foobar"));
}

// Names for paths that exist nowhere, so that their keys are the lower-cased texts on every
// platform. The hashes were worked out apart from this code base, over
// "z:\wendrel golden missing\install" and, for the profile names, a NUL byte and
// "z:\wendrel golden missing\profile-i\u0307" (U+0130 lower-cased in full).
TEST(ObjectNameGolden, FixedPathsGiveKnownNames) {
  const fs::path helper(platform::native_from_utf8("Z:\\Wendrel Golden Missing\\Install"));
  const fs::path profile(platform::native_from_utf8("Z:\\Wendrel Golden Missing\\Profile-\xC4\xB0"));
  struct Case {
    std::string_view suffix;
    std::optional<fs::path> profile;
    std::string_view expected;
  };
  const Case cases[] = {
      {"profile", profile, "Local\\HalvornNotificationHelper-profile-16edcf5e05a428ca"},
      {"stop", profile, "Local\\HalvornNotificationHelper-stop-16edcf5e05a428ca"},
      {"stop", std::nullopt, "Global\\HalvornNotificationHelper-stop-581b9b7ea1eabb12"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(wendrel::format_object_name(item.suffix, helper, item.profile), item.expected) << item.suffix;
  }
}

class ObjectNames : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "Install");
    fs::create_directories(root_ / "Profile");
  }
  test_support::TemporaryDirectory directory_{"wendrel-names"};
  const fs::path& root_ = directory_.path();
};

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
