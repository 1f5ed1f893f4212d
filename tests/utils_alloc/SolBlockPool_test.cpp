// The block pool behind the KD tree's node pools and the particle shader's lighting-point
// pool: runs of records from blocks of 1024, release of every block by clear and by the
// destructor, and a refused block that leaves the pool as it was.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <set>
#include "SolBlockPool.h"

using SOLUtils::SolBlockPool;

namespace {
struct Rec {
  static int live;
  int value = 7;
  Rec() { ++live; }
  ~Rec() { --live; }
};
int Rec::live = 0;
}  // namespace

TEST(SolBlockPool, RunsComeFromBlocksOf1024AndClearFreesThemAll) {
  const int64_t base = lumostub::liveBlocks();
  {
    SolBlockPool<Rec> pool;
    EXPECT_EQ(pool.alloc(0), nullptr);
    EXPECT_EQ(pool.alloc(1025), nullptr);
    EXPECT_EQ(pool.blockCount(), 0);
    Rec* a = pool.alloc(1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[999].value, 7);  // new records are constructed
    EXPECT_EQ(Rec::live, 1024);
    Rec* b = pool.alloc(24);
    EXPECT_EQ(b, a + 1000);  // the rest of the block
    Rec* c = pool.alloc(2);
    EXPECT_EQ(pool.blockCount(), 2);
    EXPECT_TRUE(c < a || c >= a + 1024);
    pool.clear();
    EXPECT_EQ(Rec::live, 0);
    EXPECT_EQ(pool.blockCount(), 0);
    EXPECT_EQ(lumostub::liveBlocks(), base);
    ASSERT_NE(pool.alloc(1024), nullptr);  // a new block after clear
    EXPECT_EQ(pool.blockCount(), 1);
    for (int i = 0; i < 40; ++i) ASSERT_NE(pool.alloc(1000), nullptr);  // the block array grows
    EXPECT_EQ(pool.blockCount(), 41);
  }
  EXPECT_EQ(Rec::live, 0);
  EXPECT_EQ(lumostub::liveBlocks(), base);  // the destructor frees blocks and block array
}

TEST(SolBlockPool, RefusedBlockReturnsNullAndKeepsThePool) {
  const int64_t base = lumostub::liveBlocks();
  {
    SolBlockPool<Rec> pool;
    Rec* first = pool.alloc(1024);
    ASSERT_NE(first, nullptr);
    first[5].value = 99;
    lumostub::failNthAllocation(1);  // the block
    EXPECT_EQ(pool.alloc(1), nullptr);
    lumostub::resetAllocationHooks();
    EXPECT_EQ(pool.blockCount(), 1);
    while (pool.blockCount() < 9) ASSERT_NE(pool.alloc(1024), nullptr);  // the block array is full
    lumostub::failNthAllocation(1);  // the growth of the block array
    EXPECT_EQ(pool.alloc(1), nullptr);
    lumostub::resetAllocationHooks();
    EXPECT_EQ(pool.blockCount(), 9);
    EXPECT_EQ(first[5].value, 99);
    EXPECT_NE(pool.alloc(1), nullptr);
    EXPECT_EQ(pool.blockCount(), 10);
  }
  EXPECT_EQ(lumostub::liveBlocks(), base);
  EXPECT_EQ(Rec::live, 0);
}
