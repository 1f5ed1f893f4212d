// hashBytes against its two known values.
#include <gtest/gtest.h>
#include "HashBytes.h"

TEST(HashBytes, KnownValuesOfAbc) {
  uint32_t seed = 12345;  // not read with noSeed
  SOLUtils::hashBytes(&seed, "abc", 3, 1);
  EXPECT_EQ(seed, 0x66CAEBA0u);
  seed = 0;
  SOLUtils::hashBytes(&seed, "abc", 3, 0);
  EXPECT_EQ(seed, 0x90EE391Du);
}
