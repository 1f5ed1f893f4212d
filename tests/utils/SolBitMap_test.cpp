// SolBitMap on one thread: sizing, bit layout, any() at the edge of the last word, failures.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include "SolBitMap.h"

using SOLUtils::SolBitMap;

TEST(SolBitMap, InitSizesWordsAndLocksAndClearsEveryBit) {
  for (int64_t n : {0, 1, 31, 32, 33, 100}) {
    SolBitMap m;
    ASSERT_TRUE(m.init(n));
    EXPECT_EQ(m.bitCount, n);
    EXPECT_EQ(m.words.count, n / 32 + 1);
    EXPECT_EQ(m.locks.count, n / 32 + 1);
    EXPECT_FALSE(m.any()) << n;
  }
}

TEST(SolBitMap, BitIsBitIOfWordIShiftedByFive) {
  SolBitMap m;
  ASSERT_TRUE(m.init(100));
  m.setBit(37);
  m.setBit(63);
  EXPECT_EQ(m.words.items[1], int((1u << 5) | (1u << 31)));
  EXPECT_TRUE(m.testBit(37));
  EXPECT_FALSE(m.testBit(36));
  m.clearBit(37);
  EXPECT_EQ(m.words.items[1], int(1u << 31));
  m.setBitUnlocked(99);
  EXPECT_TRUE(m.testBit(99));
}

TEST(SolBitMap, AnyLooksOnlyAtTheFirstBitCountBits) {
  // Bits past bitCount in the last word do not count.
  SolBitMap m;
  ASSERT_TRUE(m.init(40));
  m.words.items[1] = 1 << 8;  // bit 40
  EXPECT_FALSE(m.any());
  m.words.items[1] = 1 << 7;  // bit 39
  EXPECT_TRUE(m.any());
  ASSERT_TRUE(m.init(64));
  m.words.items[2] = -1;  // the whole word lies past bit 63
  EXPECT_FALSE(m.any());
  m.setBit(0);
  EXPECT_TRUE(m.any());
}

TEST(SolBitMap, FailedInitAndFreeLeaveAnEmptyMap) {
  const int64_t base = lumostub::liveBlocks();
  {
    SolBitMap m;
    lumostub::failNthAllocation(2);  // the locks
    EXPECT_FALSE(m.init(1000));
    lumostub::resetAllocationHooks();
    EXPECT_EQ(m.bitCount, 0);
    EXPECT_FALSE(m.testBit(5));
    m.setBit(5);  // outside an empty map: ignored
    EXPECT_FALSE(m.init(-1));
    ASSERT_TRUE(m.init(1000));
    m.setBit(999);
    m.free();
    EXPECT_EQ(m.bitCount, 0);
    EXPECT_EQ(m.words.items, nullptr);
    EXPECT_EQ(m.locks.items, nullptr);
    ASSERT_TRUE(m.init(10));
  }
  EXPECT_EQ(lumostub::liveBlocks(), base);
}
