// Test entry point: points "SystemDrive" (the log folder's drive) at a temporary folder and
// removes that folder at exit unless SOL_KEEP_TEST_FILES is set.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include "TempDir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string& root = soltest::testRoot();
  ::setenv("SystemDrive", root.c_str(), 1);
  int rc = RUN_ALL_TESTS();
  if (!std::getenv("SOL_KEEP_TEST_FILES")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
