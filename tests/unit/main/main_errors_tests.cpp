// The main flow's failure records: the messages built from them and the words of their causes.
#include <gtest/gtest.h>

#include <cerrno>

#include "main/main_errors.h"
#include "platform/kernel_object_cause.h"
#include "platform/native_text.h"

namespace wendrel {
namespace {

using Why = ProfileRejected::Why;

// Checks both texts a failure record can yield: message() for the line itself and cause_words()
// for an added explanation. The first test covers each kind of record with the expected line; the
// second shows that the explanation is present for a failed system call and absent for the other
// records.
TEST(MainFlowErrors, EachRecordGivesItsMessage) {
  const std::filesystem::path directory = "some profile";
  const std::string shown = platform::display_form(directory);
  // The expected line below takes its words from io_error_text too, so the test does not depend on
  // the platform's wording for EACCES.
  const platform::OsError denied{EACCES};
  struct Case {
    MainFlowError error;
    std::string message;
  };
  // The message prints the first number of the error and leaves out the second: {5, ENOTDIR} gives
  // "failed: 5". 4294967295 is the 32-bit maximum and must print unsigned, not as -1.
  const Case cases[] = {
      {ObjectCallFailed{"CreateMutexW", {5, ENOTDIR}}, "CreateMutexW failed: 5"},
      {ObjectCallFailed{"ConvertStringSecurityDescriptorToSecurityDescriptorW", {87}},
       "ConvertStringSecurityDescriptorToSecurityDescriptorW failed: 87"},
      {ObjectCallFailed{"OpenEventW", {4294967295u}}, "OpenEventW failed: 4294967295"},
      {NoParentDirectory{}, "this binary has no parent directory"},
      {ProfileRejected{Why::NoSuchDirectory, directory}, "no such directory: " + shown},
      {ProfileRejected{Why::CannotRead, directory, denied},
       "cannot read " + shown + ": " + platform::io_error_text(denied)},
      {ProfileRejected{Why::NotADirectory, directory}, "not a directory: " + shown},
      {ProfileRejected{Why::NotAProfile, directory}, "not a Corvane profile: " + shown},
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.error), c.message);
}

TEST(MainFlowErrors, OnlyAFailedCallHasCauseWords) {
  const platform::KernelObjectError failed{5, ENOTDIR};
  const std::optional<platform::OsError> cause = platform::native_cause(failed);
  // Has to stop the test here, since *cause is read next.
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(cause_words(ObjectCallFailed{"CreateMutexW", failed}), platform::io_error_text(*cause));
  // The rejections' lines hold all there is; the read error is in the line already.
  EXPECT_FALSE(cause_words(ProfileRejected{Why::CannotRead, "p", platform::OsError{EACCES}}).has_value());
  EXPECT_FALSE(cause_words(NoParentDirectory{}).has_value());
}

}  // namespace
}  // namespace wendrel
