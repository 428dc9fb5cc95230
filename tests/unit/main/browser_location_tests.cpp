// Reading compatibility.ini and checking the profile directory, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/browser_location.h"
#include "platform/native_text.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

// Tests two readers of a profile directory against real files in a temporary directory. Each case
// writes its own compatibility.ini through the fixture, then calls read_last_platform_dir for the
// stored path or validate_profile for acceptance. Both tests reuse one directory across their
// steps, so the state a step leaves on disk is the input of the next.
class ProfileFiles : public testing::Test {
 protected:
  void write_ini(std::string_view content) {
    // Binary mode keeps "\r\n" as given on every platform. The stream is a temporary, so it closes
    // at the semicolon and the content is on disk before the reader opens the file.
    std::ofstream(dir_ / "compatibility.ini", std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  test_support::TemporaryDirectory directory_{"wendrel-location"};
  // Must stay declared after directory_: members are initialised in declaration order, and this
  // refers into that object.
  const fs::path& dir_ = directory_.path();
};

TEST_F(ProfileFiles, LastPlatformDirLines) {
  struct Case {
    std::string content;
    std::optional<std::string> directory;
  };
  // The first match wins, in whatever section, and the key must match exactly from column one.
  // Trailing carriage returns are dropped but spaces stay. A line with an invalid byte ends the
  // search: "Bad=\xFF" before the key gives nothing, after it "/valid" is still found.
  const Case cases[] = {
      {"[Compatibility]\nLastVersion=1\nLastPlatformDir=C:\\Program Files\\Corvane\n", "C:\\Program Files\\Corvane"},
      {"LastPlatformDir=/opt/corvane\r\n", "/opt/corvane"},
      {"LastPlatformDir=/opt/corvane\r\r\n", "/opt/corvane"},
      {"LastPlatformDir=/opt/corvane  \n", "/opt/corvane  "},
      {"LastPlatformDir=\"quoted\" \\x\n", "\"quoted\" \\x"},
      {"LastPlatformDir=/no/line/end", "/no/line/end"},
      {"LastPlatformDir=\n", ""},
      {"LastPlatformDir=/first\nLastPlatformDir=/second\n", "/first"},
      {"[Other]\nLastPlatformDir=/any/section\n", "/any/section"},
      {"lastplatformdir=/lower\n", std::nullopt},
      {" LastPlatformDir=/indented\n", std::nullopt},
      {"LastPlatformDir /missing-equals\n", std::nullopt},
      {"Bad=\xFF\nLastPlatformDir=/after/invalid\n", std::nullopt},
      {"LastPlatformDir=/valid\nBad=\xFF\n", "/valid"},
      {"", std::nullopt},
      {std::string(20000, 'x') + "\nLastPlatformDir=/after/long/line\n", "/after/long/line"},
  };
  for (const Case& c : cases) {
    write_ini(c.content);
    const auto found = wendrel::read_last_platform_dir(dir_);
    ASSERT_EQ(found.has_value(), c.directory.has_value()) << c.content.substr(0, 60);
    // An empty value is still a value: "LastPlatformDir=" gives "", not nullopt.
    if (c.directory) {
      EXPECT_EQ(platform::display_form(*found), *c.directory);
    }
  }
}

TEST_F(ProfileFiles, ValidateProfileMessages) {
  const std::string shown = platform::display_form(dir_);
  EXPECT_EQ(wendrel::message(wendrel::validate_profile(dir_).error()), "not a Corvane profile: " + shown);
  // A directory with the file's name does not make a profile. It has to be removed again before
  // write_ini can create a file there.
  fs::create_directories(dir_ / "compatibility.ini");
  EXPECT_EQ(wendrel::message(wendrel::validate_profile(dir_).error()), "not a Corvane profile: " + shown);
  fs::remove(dir_ / "compatibility.ini");
  write_ini("");
  EXPECT_TRUE(wendrel::validate_profile(dir_).has_value());

  EXPECT_EQ(wendrel::message(wendrel::validate_profile(dir_ / "missing").error()),
            "no such directory: " + platform::display_form(dir_ / "missing"));
  // The file written above now serves as an existing path that is not a directory.
  EXPECT_EQ(wendrel::message(wendrel::validate_profile(dir_ / "compatibility.ini").error()),
            "not a directory: " + platform::display_form(dir_ / "compatibility.ini"));
}

}  // namespace
