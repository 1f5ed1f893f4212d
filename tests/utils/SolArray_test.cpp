// SolArray: growth, size changes, removal, sorting, searching and failure handling.
#include <gtest/gtest.h>
#include <lumo/InterlockedCounter.h>
#include <lumo/lumalloc.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>
#include "Log.h"
#include "SolArray.h"
#include "TempDir.h"

using SOLUtils::SolArray;

namespace {

// Points the log at a fresh file and returns its path.
std::string freshLog() {
  std::string path = soltest::makeTempDir("arraylog") + "/a.log";
  setLogFilePath(path.c_str(), 1);
  return path;
}

struct HookReset {
  // Runs on each way out of a test, a failed ASSERT included, so an armed allocation failure
  // cannot reach the next test.
  ~HookReset() { lumostub::resetAllocationHooks(); }
};

// items is null while the array has no storage, and the characters carry no terminator, so the
// length comes from count.
std::string text(const SolArray<char>& a) { return std::string(a.items ? a.items : "", size_t(a.count)); }

SolArray<char> letters(const char* s) {
  SolArray<char> a;
  for (; *s; ++s) a.appendItem(*s);
  return a;
}

struct Keyed {
  int key;
  // compare() ignores the tag; it tells equal keys apart, so tests can see how ties are ordered.
  char tag;
  bool operator==(const Keyed& o) const { return key == o.key && tag == o.tag; }
};

// Ascending by key: a stands after b when its key is greater.
struct KeyedArray : SolArray<Keyed> {
  // Equal keys give false in both directions, so a tie does not ask for a swap.
  bool compare(const Keyed& a, const Keyed& b) const override { return a.key > b.key; }
};

// Index is the type of counts and positions, which lets the same checks run with signed and
// unsigned, 32-bit and 64-bit indexes.
template <class Index>
struct AscendingInts : SolArray<int, Index> {
  bool compare(const int& a, const int& b) const override { return a > b; }
};

std::string keyed(const KeyedArray& a) {
  std::string s;
  for (int i = 0; i < a.count; ++i) s += std::to_string(a.items[i].key) + a.items[i].tag + " ";
  return s;
}

KeyedArray makeKeyed(const char* spec) {  // "2a1b" -> {2,'a'},{1,'b'}
  KeyedArray a;
  // Keys are single digits, and an odd last character would be ignored.
  for (; spec[0] && spec[1]; spec += 2) a.appendItem(Keyed{spec[0] - '0', spec[1]});
  return a;
}

}  // namespace

template <class Index, int Flag>
void expectCapacities() {
  struct Case {
    Index n;
    bool exact;
    Index max;
  };
  // Without exact, the capacity is n plus the larger of 8 and n / 4: 1 gives 9, 8 gives 16, 40
  // gives 50 and 100 gives 125. With exact it is n, and a size of 0 reserves nothing either way.
  const Case cases[] = {{1, false, 9}, {100, false, 125}, {8, false, 16}, {40, false, 50},
                        {1, true, 1},  {100, true, 100},  {0, false, 0},  {0, true, 0}};
  for (const Case& c : cases) {
    SolArray<unsigned short, Index, Flag> a;
    ASSERT_TRUE(a.setSize(c.n, nullptr, c.exact));
    EXPECT_EQ(a.count, c.n) << int64_t(c.n);
    EXPECT_EQ(a.max, c.max) << int64_t(c.n) << (c.exact ? " exact" : "");
  }
}

TEST(SolArray, GrowthCapacityTableForEveryIndexTypeAndStorageKind) {
  expectCapacities<int, 0>();
  expectCapacities<int64_t, 0>();
  expectCapacities<uint64_t, 0>();
  expectCapacities<int, 1>();
  expectCapacities<int64_t, 1>();
  expectCapacities<uint64_t, 1>();
}

TEST(SolArray, SizeChangesWithinCapacityAllocateNothing) {
  SolArray<int> a;
  const int64_t base = lumostub::liveBlocks();
  ASSERT_TRUE(a.setSize(0));
  EXPECT_EQ(a.items, nullptr);
  EXPECT_EQ(lumostub::liveBlocks(), base);
  ASSERT_TRUE(a.setSize(100));
  int* storage = a.items;
  EXPECT_EQ(lumostub::liveBlocks(), base + 1);
  ASSERT_TRUE(a.setSize(10));
  // 125 is just the capacity that the growth to 100 reserved (100 + 25), so the storage must stay
  // where it is.
  ASSERT_TRUE(a.setSize(125));
  EXPECT_EQ(a.items, storage);
  EXPECT_EQ(a.max, 125);
  EXPECT_EQ(lumostub::liveBlocks(), base + 1);
}

TEST(SolArray, GrowthKeepsItemsAndFillsNewOnes) {
  SolArray<int> a;
  const int seven = 7;
  ASSERT_TRUE(a.setSize(3, &seven));
  a.items[1] = 1;
  const int nine = 9;
  // Three items reserved 3 + 8 = 11 slots, so 50 moves the storage; exact keeps max at 50, where
  // the usual rule would give 62. The fill value goes only into the slots from 3 on.
  ASSERT_TRUE(a.setSize(50, &nine, true));
  EXPECT_EQ(a.max, 50);
  EXPECT_EQ(a.items[0], 7);
  EXPECT_EQ(a.items[1], 1);
  EXPECT_EQ(a.items[2], 7);
  for (int i = 3; i < 50; ++i) ASSERT_EQ(a.items[i], 9);
  // A fill value inside the array survives the growth that moves the storage.
  ASSERT_TRUE(a.setSize(500, &a.items[1]));
  EXPECT_EQ(a.items[499], 1);
}

TEST(SolArray, FailedGrowthEmptiesTheArrayAndFreesEverything) {
  HookReset reset;
  const int64_t base = lumostub::liveBlocks();
  {
    SolArray<SolArray<int>> nested;
    ASSERT_TRUE(nested.setSize(3));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(nested.items[i].setSize(10));
    // The outer array holds 11 slots, so growing to 20 must request a block, and that request is
    // the one that fails.
    lumostub::failNthAllocation(1);
    EXPECT_FALSE(nested.setSize(20));
    EXPECT_EQ(nested.count, 0);
    EXPECT_EQ(nested.max, 0);
    EXPECT_EQ(nested.items, nullptr);
    EXPECT_EQ(lumostub::liveBlocks(), base);  // old block and the inner arrays' storage freed

    SolArray<int> one;
    // The first append reserves 9 slots; these nine fill them, so the tenth has to allocate.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(one.appendItem(i));
    lumostub::failNthAllocation(1);
    EXPECT_FALSE(one.appendItem(9));
    EXPECT_EQ(one.count, 0);
    EXPECT_EQ(one.items, nullptr);

    // The last template argument, 1, selects the zero-filled storage kind, which must end up in
    // the same empty state.
    SolArray<int, int, 1> zeroed;
    ASSERT_TRUE(zeroed.setSize(4));
    lumostub::failNthAllocation(1);
    EXPECT_FALSE(zeroed.setSize(400));
    EXPECT_EQ(zeroed.max, 0);
    EXPECT_EQ(zeroed.items, nullptr);
  }
  EXPECT_EQ(lumostub::liveBlocks(), base);
}

TEST(SolArray, HugeAndOverflowingSizesFailCleanly) {
  // Each of these overflows the capacity or the byte count, or exceeds what the allocator grants.
  {
    SolArray<int> a;
    ASSERT_TRUE(a.setSize(5));
    EXPECT_FALSE(a.setSize(INT_MAX - 3));  // n + n / 4 overflows int
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.items, nullptr);
  }
  {
    struct Block64 {
      char bytes[64];
    };
    SolArray<Block64> a;
    EXPECT_FALSE(a.setSize(INT_MAX, nullptr, true));  // 128 GiB: more than the allocator grants
    EXPECT_EQ(a.max, 0);
  }
  {
    SolArray<double, int64_t> a;
    // Here n + n / 4 still fits int64, but at 8 bytes an item it comes to about 1.25 times 2^64
    // bytes.
    EXPECT_FALSE(a.setSize(INT64_MAX / 4));  // bytes overflow size_t
    EXPECT_FALSE(a.setSize(INT64_MAX - 1));  // n + n / 4 overflows int64
    EXPECT_EQ(a.count, 0);
  }
  {
    SolArray<float, uint64_t> a;
    EXPECT_FALSE(a.setSize(UINT64_MAX - 3));  // n + n / 4 overflows uint64
    // 2^61 floats are 2^63 bytes, which does not overflow, so it is the allocator that has to
    // refuse.
    EXPECT_FALSE(a.setSize(uint64_t(1) << 61, nullptr, true));
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.items, nullptr);
  }
  {
    SolArray<char, int64_t, 1> a;
    EXPECT_FALSE(a.setSize(int64_t(1) << 40, nullptr, true));
    EXPECT_EQ(a.max, 0);
  }
}

TEST(SolArray, NegativeSizeIsRefusedLoggedAndChangesNothing) {
  std::string log = freshLog();
  SolArray<int> a;
  const int four = 4;
  ASSERT_TRUE(a.setSize(3, &four));
  int* storage = a.items;
  // Unlike a failed growth, which empties the array, a negative size is turned down with items,
  // count and storage left as they were.
  EXPECT_FALSE(a.setSize(-1));
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(a.items, storage);
  EXPECT_EQ(a.items[2], 4);
  // Of the index types used in these tests, int and int64_t can hold a negative size, so both are
  // tried.
  SolArray<int, int64_t> b;
  EXPECT_FALSE(b.setSize(-5));
  EXPECT_EQ(soltest::readFile(log),
            "[ERROR] SolArray setSize() with a negative newsz!\n"
            "[ERROR] SolArray setSize() with a negative newsz!\n");
}

TEST(SolArray, RemoveTable) {
  struct Case {
    int index, n;
    bool keepOrder;
    const char* after;
  };
  // Without keepOrder the gap is filled from the tail: taking 2 at index 0 gives DEC, where
  // keepOrder shifts the rest down to CDE. A count that runs past the end is cut off there (3, 9
  // gives ABC), and an index of -1 or 5 or a count of 0 changes nothing.
  const Case cases[] = {
      {1, 2, false, "ADE"}, {1, 2, true, "ADE"},  {0, 2, false, "DEC"}, {0, 2, true, "CDE"},
      {2, 2, false, "ABE"},  // the ranges overlap
      {2, 2, true, "ABE"},  {1, 3, false, "AE"},  {3, 2, false, "ABC"}, {4, 1, true, "ABCD"},
      {0, 5, false, ""},    {0, 1, false, "EBCD"}, {3, 9, false, "ABC"}, {5, 1, false, "ABCDE"},
      {-1, 2, true, "ABCDE"}, {1, 0, false, "ABCDE"},
  };
  for (const Case& c : cases) {
    // The last argument of remove() must make no difference to the remaining items.
    for (bool viaSetSize : {false, true}) {
      SolArray<char> a = letters("ABCDE");
      a.remove(c.index, c.n, c.keepOrder, viaSetSize);
      EXPECT_EQ(text(a), c.after) << c.index << "," << c.n << (c.keepOrder ? " keep" : "")
                                  << (viaSetSize ? " viaSetSize" : "");
    }
  }
}

TEST(SolArray, SortBelowSevenItemsExchanges) {
  KeyedArray a = makeKeyed("2a1b2c1d0e2f");
  a.sort();
  // Comparing each slot with the later ones and swapping when it is greater gives this order. The
  // first pass swaps 2a with 1b, then 1b with 0e, leaving 0e 2a 2c 1d 1b 2f; 1b now stands behind
  // 1d and stays there.
  EXPECT_EQ(keyed(a), "0e 1d 1b 2a 2c 2f ");  // exchange order: not stable
}

TEST(SolArray, SortFromSevenItemsMergesHalvesStably) {
  // Seven items split into three and four. On equal keys the merge takes the left half first, so
  // 0b comes before 0e, and 1a 1c before 1f 1d.
  KeyedArray a = makeKeyed("1a0b1c1d0e1f0g");
  a.sort();
  // Halves 1a0b1c and 1d0e1f0g are exchange-sorted (0b1a1c, 0e0g1f1d), then merged stably.
  EXPECT_EQ(keyed(a), "0b 0e 0g 1a 1c 1f 1d ");
}

TEST(SolArray, SortLargeRunsAndSubranges) {
  std::mt19937 rng(5);
  AscendingInts<int64_t> a;
  std::vector<int> ref;
  for (int i = 0; i < 1000; ++i) {
    // 1000 items drawn from 200 values guarantee many duplicates, and the fixed seed repeats the
    // same sequence on each run.
    int v = int(rng() % 200);
    ASSERT_TRUE(a.appendItem(v));
    ref.push_back(v);
  }
  // The arguments are a start and a count, not an end: items 100 to 599 are sorted and the rest
  // must not move.
  a.sort(100, 500);
  std::sort(ref.begin() + 100, ref.begin() + 600);
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), a.items));
  a.sort();
  std::sort(ref.begin(), ref.end());
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), a.items));
}

TEST(SolArray, SortWithoutScratchStorageLeavesTheArrayIntact) {
  HookReset reset;
  std::string log = freshLog();
  AscendingInts<int> a;
  for (int v : {9, 8, 7, 6, 5, 4, 3, 2}) ASSERT_TRUE(a.appendItem(v));
  // Armed after the appends, so the failure hits the sort's own scratch block; eight items are
  // enough to need one.
  lumostub::failNthAllocation(1);
  a.sort();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.items[i], 9 - i);
  EXPECT_FALSE(soltest::readFile(log).empty());
  // With a scratch block from the caller the sort allocates nothing.
  std::vector<int> scratch(8);
  lumostub::failNthAllocation(1);
  // A start and count of 0 sort the whole array. The armed failure would leave the items unsorted
  // if this call still asked for a block.
  a.sort(0, 0, scratch.data());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.items[i], 2 + i);
}

template <class Index>
void expectFindTable() {
  AscendingInts<Index> a;
  // An empty array gives -1 in both modes.
  EXPECT_EQ(a.find(5, false), -1);
  EXPECT_EQ(a.find(5, true), -1);
  for (int v = 10; v <= 100; v += 10) ASSERT_TRUE(a.appendItem(v));
  struct Case {
    int value;
    bool exact;
    int64_t result;
  };
  // Exact mode gives the item's index or -1. Otherwise the result is the index where the value's
  // interval starts: 45 lies between 40 and 50 and gives 3, 5 lies before the first item and gives
  // -1, and 200 lies past the last and gives 9. The last item's own value, 100, gives 8, the start
  // of the last interval.
  const Case cases[] = {
      {45, false, 3}, {45, true, -1},  {40, true, 3},   {40, false, 3}, {200, false, 9},
      {200, true, -1}, {100, true, 9}, {100, false, 8}, {5, false, -1}, {5, true, -1},
      {10, true, 0},   {10, false, 0}, {90, true, 8},   {15, false, 0}, {95, false, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(int64_t(a.find(c.value, c.exact)), c.result) << c.value << (c.exact ? " exact" : "");
}

TEST(SolArray, FindTable) {
  expectFindTable<int>();
  expectFindTable<int64_t>();
  expectFindTable<uint64_t>();
}

TEST(SolArray, CopiesAreDeepAndFailedCopiesEmpty) {
  HookReset reset;
  const int64_t base = lumostub::liveBlocks();
  {
    SolArray<SolArray<int>> src;
    ASSERT_TRUE(src.setSize(2));
    const int one = 1;
    ASSERT_TRUE(src.items[1].setSize(3, &one));
    SolArray<SolArray<int>> copy(src);
    ASSERT_EQ(copy.count, 2);
    // A copy reserves just its count, where setSize(2) on the source reserved 10.
    EXPECT_EQ(copy.max, 2);
    ASSERT_EQ(copy.items[1].count, 3);
    EXPECT_NE(copy.items[1].items, src.items[1].items);
    copy.items[1].items[0] = 5;
    EXPECT_EQ(src.items[1].items[0], 1);
    copy = src;
    EXPECT_EQ(copy.items[1].items[0], 1);

    // Armed once src is complete, so the copy constructor's first request is the one that fails.
    lumostub::failNthAllocation(1);
    SolArray<SolArray<int>> failed(src);
    EXPECT_EQ(failed.count, 0);
    EXPECT_EQ(failed.items, nullptr);
  }
  EXPECT_EQ(lumostub::liveBlocks(), base);
}

TEST(SolArray, AppendBitwiseItemwiseAndToItself) {
  SolArray<char> a = letters("AB");
  SolArray<char> b = letters("CDE");
  // The flag picks how items are copied; for char both ways must give the same text.
  ASSERT_TRUE(a.append(b, true));
  ASSERT_TRUE(a.append(b, false));
  EXPECT_EQ(text(a), "ABCDECDE");
  // The array is both source and target here. Its 8 items sit in 9 slots, so doubling to 16 has to
  // move the storage that is being read.
  ASSERT_TRUE(a.append(a, false));
  EXPECT_EQ(text(a), "ABCDECDEABCDECDE");
  SolArray<char> none;
  ASSERT_TRUE(a.append(none, true));
  EXPECT_EQ(a.count, 16);
}

TEST(SolArray, NewItemsAreDefaultConstructedAndDestroyedOnShrink) {
  const int64_t base = lumostub::liveBlocks();
  {
    SolArray<LumoUtils::InterlockedCounter, int64_t> counters;
    ASSERT_TRUE(counters.setSize(40));
    for (int64_t i = 0; i < 40; ++i) ASSERT_EQ(counters.items[i].get(), 0);

    SolArray<SolArray<int>> nested;
    ASSERT_TRUE(nested.setSize(4));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(nested.items[i].count, 0);
      ASSERT_TRUE(nested.items[i].setSize(5));
    }
    ASSERT_TRUE(nested.setSize(1));  // destroys three inner arrays, keeps the outer storage
    // The three blocks are the counters, the outer array's storage and the one inner array that
    // remains.
    EXPECT_EQ(lumostub::liveBlocks(), base + 3);
  }
  EXPECT_EQ(lumostub::liveBlocks(), base);
}

TEST(SolArray, ZeroFilledKindSurvivesSpuriousOutOfMemoryErrno) {
  HookReset reset;
  const int64_t base = lumostub::liveBlocks();
  {
    SolArray<uint64_t, int, 1> a;
    lumostub::setErrnoOnSuccess(ENOMEM);  // a block comes back with errno still ENOMEM
    ASSERT_TRUE(a.setSize(20));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(a.items[i], 0u);
    // A non-null block counts as success whatever errno says; taking it for a failure and asking
    // again would show here as a second block or as an empty array.
    EXPECT_EQ(lumostub::liveBlocks(), base + 1);
  }
  EXPECT_EQ(lumostub::liveBlocks(), base);
}

TEST(SolArray, FillItemsAndClearAndFree) {
  SolArray<char> a = letters("ABCDE");
  const char z = 'z';
  // The range is half-open: 1 to 3 writes slots 1 and 2. Below, an empty range and a null value
  // change nothing, and an end of 99 stops at count, so only slot 4 takes the 'A'.
  a.fillItems(1, 3, &z);
  EXPECT_EQ(text(a), "AzzDE");
  a.fillItems(3, 3, &z);
  a.fillItems(0, 5, nullptr);
  a.fillItems(4, 99, &a.items[0]);
  EXPECT_EQ(text(a), "AzzDA");
  a.clearAndFree();
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.max, 0);
  EXPECT_EQ(a.items, nullptr);
}
