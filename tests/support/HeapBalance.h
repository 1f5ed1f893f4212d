// The live block counts of the renderer's allocator and the 3ds Max heap, taken at construction
// and checked against the counts at a later point.
#pragma once
#include <cstdint>

#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <max/maxheap.h>

namespace soltest {

struct HeapBalance {
  int64_t renderer = lumostub::liveBlocks();
  int64_t max = maxstub::maxHeapLiveBlocks();
  void expectBalanced(const char* what) const {
    EXPECT_EQ(lumostub::liveBlocks(), renderer) << what;
    EXPECT_EQ(maxstub::maxHeapLiveBlocks(), max) << what;
  }
};

}  // namespace soltest
