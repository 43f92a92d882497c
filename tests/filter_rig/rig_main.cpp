// Test main of the rig tests: exits 77 (skip) when a program the tests run
// is missing on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string needs[] = {KRV_RIG_NEEDS};
  for (const std::string& program : needs) {
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
      std::printf("skipped: %s is missing\n", program.empty() ? "a program" : program.c_str());
      return 77;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
