// The previous SDK's block sequence: blocks linked in order as takes fill them, the bytes held,
// destruction last to first at free, and the message of a failed block.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "BlockSequence.h"
#include "HeapFaults.h"

namespace {
std::vector<int> g_destroyed;
int g_made = 0;

struct Element {
  int id;
  double pad;
  Element() : id(g_made++), pad(0) {}
  ~Element() { g_destroyed.push_back(id); }
};
}  // namespace

TEST(BlockSequence, TakesFillBlocksInOrderAndFreeDestroysLastToFirst) {
  g_made = 0;
  g_destroyed.clear();
  LumoUtils::BlockSequence<Element> s(10);
  std::vector<Element*> taken;
  for (int i = 0; i < 10; ++i) taken.push_back(s.take());
  EXPECT_EQ(g_made, 10);  // a block's elements are made with it
  ASSERT_NE(s.first, nullptr);
  EXPECT_EQ(s.first->next, nullptr);
  taken.push_back(s.take());
  auto* second = s.first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->previous, s.first);
  EXPECT_EQ(s.current, second);
  EXPECT_EQ(taken[10], &second->elements[0]);
  EXPECT_EQ(second->used, 1);
  EXPECT_EQ(second->capacity, 10);
  EXPECT_EQ(s.count, 11);
  EXPECT_EQ(s.bytes, int64_t(2 * (10 * sizeof(Element) + 32)));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(taken[i], &s.first->elements[i]);

  s.free();
  std::vector<int> order;
  for (int i = 9; i >= 0; --i) order.push_back(i);
  for (int i = 19; i >= 10; --i) order.push_back(i);
  EXPECT_EQ(g_destroyed, order);
  EXPECT_EQ(s.first, nullptr);
  EXPECT_EQ(s.current, nullptr);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.bytes, 0);

  Element* again = s.take();  // a new first block
  ASSERT_NE(s.first, nullptr);
  EXPECT_EQ(again, &s.first->elements[0]);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.bytes, int64_t(10 * sizeof(Element) + 32));
}

TEST(BlockSequence, AFailedBlockThrowsTheSequenceMessage) {
  for (int nth : {1, 2}) {  // the header, then the element array
    LumoUtils::BlockSequence<int> s(10);
    SOLUtils::failNthHeapAllocation(nth);
    std::string message;
    try {
      s.take();
    } catch (const LumoUtils::ExceptionMsg& e) {
      message = e.message();
    }
    SOLUtils::failNthHeapAllocation(0);
    EXPECT_EQ(message, "[_SequenceBlock] Could not allocate memory") << nth;
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(s.count, 0);
    EXPECT_NE(s.take(), nullptr);
  }
}
