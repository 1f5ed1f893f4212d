// Capacity rules of growableArrayResize, and a failed growth that keeps the old table.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include "GrowableTable.h"

// Checks how growableArrayResize picks a capacity from step, the present capacity and n, and that
// a refused or failed call leaves the table as it was.
TEST(GrowableTable, CapacityRules) {
  // An exact request gives n itself. A positive step gives the next multiple above n, so 200 with
  // step 100 becomes 300 and 16 with step 16 becomes 32. Otherwise the capacity doubles until n
  // fits: 4, 8, 16 for 9 entries. From zero it starts at n.
  struct Case {
    int step, capacity, n;
    bool exact;
    int newCapacity;
  };
  const Case cases[] = {
      {100, 0, 1, false, 100},  {100, 100, 101, false, 200}, {100, 100, 200, false, 300},
      {100, 0, 7, true, 7},     {-1, 0, 5, false, 5},        {-1, 4, 9, false, 16},
      {-1, 4, 8, false, 8},     {0, 3, 4, false, 6},         {-1, 4, 3, false, 4},
      {16, 0, 16, false, 32},
  };
  for (const Case& c : cases) {
    GrowableTable<int> t;
    t.step = c.step;
    if (c.capacity) {
      // An exact resize sets count as well as capacity, so the loop below fills every entry.
      ASSERT_TRUE(growableArrayResize(t, c.capacity, true));
    }
    for (int i = 0; i < t.count; ++i) t.items[i] = i * 3;
    ASSERT_TRUE(growableArrayResize(t, c.n, c.exact));
    EXPECT_EQ(t.capacity, c.newCapacity) << c.step << " " << c.capacity << " " << c.n;
    EXPECT_EQ(t.count, c.n);
    // Only entries that existed before the resize have known values.
    for (int i = 0; i < c.capacity && i < c.n; ++i) ASSERT_EQ(t.items[i], i * 3);
    freeBuffer(t);
    EXPECT_EQ(t.capacity, 0);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.items, nullptr);
    EXPECT_EQ(t.step, c.step);
  }
}

TEST(GrowableTable, FailedGrowthKeepsTheOldTable) {
  struct Rec {
    float v[3];
  };
  GrowableTable<Rec> t;
  ASSERT_TRUE(growableArrayResize(t, 2, false));
  t.items[0].v[0] = 1.5f;
  t.items[1].v[2] = 2.5f;
  Rec* items = t.items;
  lumostub::failNthAllocation(1);
  EXPECT_FALSE(growableArrayResize(t, 3, false));
  lumostub::resetAllocationHooks();
  EXPECT_EQ(t.items, items);
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.capacity, 2);
  EXPECT_EQ(t.items[1].v[2], 2.5f);
  EXPECT_FALSE(growableArrayResize(t, -1, false));
  EXPECT_FALSE(growableArrayResize(t, INT32_MAX, false));  // 12 x 2^31 bytes: over the cap
  EXPECT_EQ(t.count, 2);
  // Count drops to 1 while capacity and address stay.
  EXPECT_TRUE(growableArrayResize(t, 1, false));  // shrinking keeps the storage
  EXPECT_EQ(t.items, items);
  freeBuffer(t);
}
