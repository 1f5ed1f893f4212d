// The render side's global operators: they allocate from the renderer allocator, plain new
// throws std::bad_alloc, blocks may cross to and from the C++ runtime (the sanitizer run checks
// that every block goes back to the allocator that made it), and this test process keeps the
// runtime's own operators.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <cstdint>
#include <string>
#include "OperatorProbe.h"

namespace {
struct HookReset {
  ~HookReset() { lumostub::resetAllocationHooks(); }
};
}  // namespace

TEST(GlobalOperators, EveryFormAllocatesFromTheRendererAllocator) {
  const int64_t base = lumostub::liveBlocks();
  void* a = probeNew(64);
  void* b = probeNewNothrow(64);
  char* c = probeNewArray(64);
  char* d = probeNewArrayNothrow(64);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(lumostub::liveBlocks(), base + 4);
  probeDelete(a);
  probeDelete(b);
  probeDeleteArray(c);
  probeDeleteArray(d);
  EXPECT_EQ(lumostub::liveBlocks(), base);
}

TEST(GlobalOperators, PlainNewThrowsAndNothrowNewGivesNull) {
  HookReset reset;
  lumostub::failNthAllocation(1);
  EXPECT_EQ(probeNew(16), nullptr);
  lumostub::failNthAllocation(1);
  EXPECT_EQ(probeNewArray(16), nullptr);
  EXPECT_EQ(probeNew(SIZE_MAX / 2), nullptr);  // above the allocator's cap
  lumostub::failAllocationsFrom(1024);
  EXPECT_EQ(probeNewNothrow(4096), nullptr);
  EXPECT_EQ(probeNewArrayNothrow(4096), nullptr);
}

TEST(GlobalOperators, BlocksCrossBetweenTheLibraryAndTheRuntime) {
  // The runtime's containers and strings use the scalar forms; those are the blocks that cross.
  // Made by the runtime, freed by the library's operator delete.
  int* fromRuntime = new int(5);
  probeDelete(fromRuntime);
  // Made by the library's operator new, freed by the runtime's.
  void* fromLibrary = probeNew(48);
  ASSERT_NE(fromLibrary, nullptr);
  ::operator delete(fromLibrary);
  // libstdc++'s out-of-line string and stream code inside the library.
  EXPECT_EQ(probeStringWork(), 50 * std::string("grow the string past its first block ").size() + 2);
}

TEST(GlobalOperators, TheTestProcessKeepsTheRuntimeOperators) {
  HookReset reset;
  const int64_t base = lumostub::liveBlocks();
  lumostub::failAllocationsFrom(1);  // the renderer allocator refuses everything
  int* p = new int(1);
  std::string s(500, 'x');
  EXPECT_EQ(lumostub::liveBlocks(), base);
  delete p;
}
