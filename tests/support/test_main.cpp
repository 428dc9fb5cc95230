// The main of every unit test program: a child mode when the environment names one, else the tests.
#include <gtest/gtest.h>

#include "support/child_mode.h"

int main(int argc, char** argv) {
  if (const auto exit_code = test_support::run_child_mode(argc, argv)) return *exit_code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
