// Block lists: stable items, block reuse, and the exception on a failed block.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <cstring>
#include "SequenceST.h"

TEST(SequenceST, ItemsStayPutAcrossBlocksAndAWideTakeGetsItsOwnBlock) {
  LumoUtils::SequenceST<int, 10> s;
  int* first = s.take(1);
  *first = 5;
  for (int i = 0; i < 25; ++i) *s.take(1) = i;
  EXPECT_EQ(*first, 5);
  int* wide = s.take(30);  // more than a block: a block of 30
  for (int i = 0; i < 30; ++i) EXPECT_EQ(wide[i], 0);
  int* small = s.take(3);  // the 26th..28th slots fit the third block, moved to the end
  small[0] = 77;
  EXPECT_EQ(s.count(), 59u);
  int sum = 0, n = 0;
  s.forEach([&](int& v) {
    sum += v;
    ++n;
  });
  EXPECT_EQ(n, 59);
  EXPECT_EQ(sum, 5 + 300 + 77);
  EXPECT_GT(s.bytes(), 70 * sizeof(int));
}

TEST(SequenceST, AFailedBlockThrowsTheRendererException) {
  LumoUtils::SequenceST<int, 10> s;
  lumostub::failNthAllocation(1);
  try {
    s.take(1);
    FAIL() << "no exception";
  } catch (const LumoUtils::ExceptionMsg& e) {
    EXPECT_STREQ(e.message(), "[SequenceDetail::Block] Could not allocate memory");
  }
  lumostub::resetAllocationHooks();
  EXPECT_EQ(s.count(), 0u);
  EXPECT_NE(s.take(1), nullptr);
}
