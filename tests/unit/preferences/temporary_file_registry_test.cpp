// close_and_remove_within: the removal of recorded temporary files at a stop, done within its
// bound whether or not a file system call of the rewrite holds the registry.
#include "preferences/temporary_file_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <list>

#include "test_files.h"

namespace {

using preferences::close_and_remove_within;
using preferences::RecordedNames;
using preferences::TemporaryFileRegistry;
using test_support::TemporaryDirectory;
using test_support::write_file;

// A registry with one recorded file that exists.
struct RecordedFile {
  explicit RecordedFile(TemporaryFileRegistry& registry) : path(directory.path() / ".tmpAbCdEf") {
    write_file(path, "copy");
    EXPECT_TRUE(registry.while_open([&](RecordedNames& names) { names.push_back(path); }));
  }
  TemporaryDirectory directory;
  std::filesystem::path path;
};

TEST(TemporaryFileRegistry, ClosesAndRemovesWithinTheBoundWhenNothingHoldsIt) {
  TemporaryFileRegistry registry;
  const RecordedFile recorded(registry);
  ASSERT_TRUE(close_and_remove_within(registry, std::chrono::minutes(5)));
  EXPECT_FALSE(std::filesystem::exists(recorded.path));
  bool ran = false;
  EXPECT_FALSE(registry.while_open([&](RecordedNames&) { ran = true; }));
  EXPECT_FALSE(ran);
}

// An action that does not return stands for a rename on a mount that stopped answering: the
// caller gets its answer after the bound all the same, and the removal follows once the action
// returns. Kept until the program ends, so that the removal thread always finds it.
TEST(TemporaryFileRegistry, GivesUpAfterTheBoundWhileAnActionHoldsItAndRemovesOnceItReturns) {
  static std::list<TemporaryFileRegistry> registries;
  TemporaryFileRegistry& registry = registries.emplace_back();
  const RecordedFile recorded(registry);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto holding = std::async(std::launch::async, [&] {
    return registry.while_open([&](RecordedNames&) {
      entered.set_value();
      released.wait();
    });
  });
  entered.get_future().wait();

  EXPECT_FALSE(close_and_remove_within(registry, std::chrono::milliseconds(50)));
  EXPECT_TRUE(std::filesystem::exists(recorded.path));

  release.set_value();
  EXPECT_TRUE(holding.get());
  // Once the removal thread has the lock the registry is closed; this waits for it to be done.
  for (bool open = true; open;) open = registry.while_open([](RecordedNames&) {});
  EXPECT_FALSE(std::filesystem::exists(recorded.path));
}

}  // namespace
