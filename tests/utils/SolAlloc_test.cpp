// newArray, newObject and the 128-byte aligned blocks.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include "Log.h"
#include "SolAlloc.h"
#include "TempDir.h"

using namespace SOLUtils;

namespace {
// Checks newArray, newObject and the aligned blocks on success, on overflowing sizes, with a
// failing allocator and with a throwing constructor. Tracked counts live objects in g_alive and
// throws at a chosen construction, which shows whether items built before the throw were
// destroyed. The counters are globals, so a test sets them before it builds anything. Comparing
// the whole log file tells silent refusals from reported ones.
std::string freshLog() {
  std::string path = soltest::makeTempDir("alloclog") + "/a.log";
  setLogFilePath(path.c_str(), 1);
  return path;
}

int g_alive = 0;
int g_throwAt = -1;  // the constructor with this index throws
int g_made = 0;

struct Tracked {
  int value = 3;
  Tracked() {
    // The attempt is counted even when it throws, but g_alive is not raised; the destructor does
    // not run for such an object, so the count stays balanced.
    if (g_made++ == g_throwAt) throw std::runtime_error("no");
    ++g_alive;
  }
  ~Tracked() { --g_alive; }
};
}  // namespace

TEST(SolAlloc, NewArrayBuildsItemsAndRefusesOverflowingCountsSilently) {
  std::string log = freshLog();
  int* ints = reinterpret_cast<int*>(1);
  ASSERT_TRUE(newArray(ints, 1000));
  ASSERT_NE(ints, nullptr);
  ints[999] = 1;
  delete[] ints;

  g_alive = g_made = 0;
  g_throwAt = -1;
  Tracked* t = nullptr;
  ASSERT_TRUE(newArray(t, 4));
  EXPECT_EQ(g_alive, 4);
  EXPECT_EQ(t[3].value, 3);
  delete[] t;
  EXPECT_EQ(g_alive, 0);

  // A non-null start value lets the null check prove that the failed call cleared the pointer.
  double* d = reinterpret_cast<double*>(1);
  EXPECT_FALSE(newArray(d, UINT64_MAX / 4));  // n * 8 overflows
  EXPECT_EQ(d, nullptr);
  Tracked* big = reinterpret_cast<Tracked*>(1);
  EXPECT_FALSE(newArray(big, UINT64_MAX / 2));
  EXPECT_EQ(big, nullptr);
  char* huge = reinterpret_cast<char*>(1);
  EXPECT_FALSE(newArray(huge, uint64_t(1) << 62));  // the allocator's null: no message
  EXPECT_EQ(huge, nullptr);
  EXPECT_EQ(soltest::readFile(log), "");
}

TEST(SolAlloc, NewArrayLogsAThrowingConstructorAndUndoesTheBuiltItems) {
  std::string log = freshLog();
  g_alive = g_made = 0;
  // Items 0 and 1 are built and the third throws; array new then destroys the first two, which
  // brings g_alive back to 0.
  g_throwAt = 2;
  Tracked* t = reinterpret_cast<Tracked*>(1);
  EXPECT_FALSE(newArray(t, 5));
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(g_alive, 0);
  g_made = 0;
  // The very first constructor throws, so none of the 16777217 items is completed.
  g_throwAt = 0;
  // The count reaches the message as a single-precision float: 2^24 + 1 becomes 2^24.
  struct OneByte : Tracked {
  };
  OneByte* o = nullptr;
  EXPECT_FALSE(newArray(o, (uint64_t(1) << 24) + 1));
  g_throwAt = -1;
  EXPECT_EQ(soltest::readFile(log),
            "[ERROR] newArray failed to allocate 5\n"
            "[ERROR] newArray failed to allocate 16777216\n");
}

TEST(SolAlloc, NewObjectReturnsAnObjectOrLogsTheException) {
  std::string log = freshLog();
  g_alive = g_made = 0;
  g_throwAt = -1;
  Tracked* t = nullptr;
  ASSERT_TRUE(newObject(t));
  EXPECT_EQ(t->value, 3);
  delete t;
  g_made = 0;
  g_throwAt = 0;
  t = reinterpret_cast<Tracked*>(1);
  EXPECT_FALSE(newObject(t));
  EXPECT_EQ(t, nullptr);
  g_throwAt = -1;
  EXPECT_EQ(soltest::readFile(log), "[ERROR] newObject failed to allocate!\n");
}

TEST(SolAlloc, AlignedBlocksLieOnA128ByteBoundary8To135BytesIntoTheRawBlock) {
  const int64_t base = lumostub::liveBlocks();
  for (size_t size = 0; size < 3000; size += 7) {
    char* p = static_cast<char*>(alignedAlloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u) << size;
    // The raw block's address sits in the pointer-sized slot just before the aligned address,
    // which is why at least 8 bytes must lie between them.
    char* raw = static_cast<char**>(static_cast<void*>(p))[-1];
    EXPECT_GE(p - raw, 8) << size;
    EXPECT_LE(p - raw, 135) << size;
    std::memset(p, 0xab, size);  // the whole block is usable
    alignedFree(p);
  }
  EXPECT_EQ(lumostub::liveBlocks(), base);
  alignedFree(nullptr);
  lumostub::failNthAllocation(1);
  EXPECT_EQ(alignedAlloc(64), nullptr);
  lumostub::resetAllocationHooks();
  // This leaves 100 bytes below SIZE_MAX, fewer than the padding of up to 135, so the padded size
  // could wrap round.
  EXPECT_EQ(alignedAlloc(SIZE_MAX - 100), nullptr);
}

TEST(SolAlloc, AlignedOffsetIsTheBoundaryEightTo135BytesOn) {
  struct Row {
    uintptr_t raw;
    size_t offset;
  };
  // The offset leads to the first multiple of 128 that is at least 8 bytes on. From 120 that is 8
  // bytes; from 121 just 7 remain, so it goes on to 256, 135 bytes away.
  const Row rows[] = {{0, 128}, {1, 127}, {8, 120}, {120, 8}, {121, 135}, {127, 129}, {128, 128}};
  for (const Row& r : rows) {
    // The second base is itself a multiple of 128, so it must not change the offsets.
    for (uintptr_t base : {uintptr_t(0), uintptr_t(0x7f0000001000)}) {
      const size_t off = alignedOffset(base + r.raw);
      EXPECT_EQ(off, r.offset) << r.raw;
      EXPECT_EQ((base + r.raw + off) % 128, 0u);
    }
  }
  for (uintptr_t raw = 0; raw < 512; ++raw) {
    const size_t off = alignedOffset(raw);
    EXPECT_GE(off, 8u);
    EXPECT_LE(off, 135u);
    EXPECT_EQ((raw + off) % 128, 0u);
  }
}
