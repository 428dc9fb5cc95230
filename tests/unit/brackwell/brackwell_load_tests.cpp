// Brackwell loaded into a process: its query answers 1 from every thread; loading and unloading
// leave no trace.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "library_loader.h"

namespace {

using library_loader::Library;

std::filesystem::path brackwell() { return library_loader::build_path(BRACKWELL_PATH); }

TEST(Brackwell, QueryAnswersOne) {
  const Library library(brackwell());
  ASSERT_TRUE(library.loaded()) << library.error();
  const library_loader::Query query = library.query("GetBrackwellType");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query(), 1);
  EXPECT_EQ(query(), 1);
}

TEST(Brackwell, ExportsNothingElseByTheUsualNames) {
  const Library library(brackwell());
  ASSERT_TRUE(library.loaded()) << library.error();
  for (const char* name : {"DllMain", "GetBrackwellTypeW", "_GetBrackwellType", "_Z16GetBrackwellTypev"}) {
    EXPECT_EQ(library.query(name), nullptr) << name;
  }
}

TEST(Brackwell, EveryThreadGetsOne) {
  const Library library(brackwell());
  ASSERT_TRUE(library.loaded()) << library.error();
  const library_loader::Query query = library.query("GetBrackwellType");
  ASSERT_NE(query, nullptr);
  constexpr int kThreads = 8;
  constexpr int kCalls = 20000;
  std::atomic<int> start_gate{0};
  std::atomic<long> wrong{0};
  std::vector<std::thread> threads;
  // Threads start and end while the library is loaded: each one is a thread attach and detach
  // notification for its entry routine.
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&] {
      ++start_gate;
      while (start_gate.load() < kThreads) std::this_thread::yield();
      for (int call = 0; call < kCalls; ++call) {
        if (query() != 1) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Brackwell, LoadsAndUnloadsWithoutTrace) {
  ASSERT_FALSE(library_loader::is_loaded(brackwell()));
  for (int round = 0; round < 20; ++round) {
    {
      const Library library(brackwell());
      ASSERT_TRUE(library.loaded()) << library.error();
      ASSERT_TRUE(library_loader::is_loaded(brackwell()));
      if (round % 2 == 0) {
        EXPECT_EQ(library.query("GetBrackwellType")(), 1);
      }
    }
    ASSERT_FALSE(library_loader::is_loaded(brackwell())) << "still loaded after round " << round;
  }
  // Threads that come and go after the unload reach no entry routine of it.
  std::thread([] {}).join();
}

TEST(Brackwell, TwoLoadsShareOneLibrary) {
  const Library first(brackwell());
  ASSERT_TRUE(first.loaded()) << first.error();
  {
    const Library second(brackwell());
    ASSERT_TRUE(second.loaded()) << second.error();
    EXPECT_EQ(first.query("GetBrackwellType"), second.query("GetBrackwellType"));
  }
  EXPECT_TRUE(library_loader::is_loaded(brackwell()));
  EXPECT_EQ(first.query("GetBrackwellType")(), 1);
}

}  // namespace
