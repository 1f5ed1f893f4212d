// The previous-SDK build allocates on the C heap: aligned blocks, array storage and character
// buffers are malloc blocks, the process holds no renderer allocator or memory tracker, and
// failures come back as null.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <malloc.h>
#include <cstdint>
#include <new>
#include "CharString.h"
#include "SolAlloc.h"
#include "SolArray.h"

TEST(HeapAllocation, TheProcessHasNoRendererAllocatorOrMemoryTracker) {
  for (const char* name : {"lumalloc", "lufree", "lucalloc", "lurealloc", "luallocGetTag",
                           "luallocSetMemoryDataForCurrentThread", "luallocInitializeForCurrentThread",
                           "_ZN9LumoUtils22getGlobalMemoryTrackerEv"})
    EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

TEST(HeapAllocation, AlignedBlocksAreMallocBlocks) {
  for (size_t size : {size_t(0), size_t(1), size_t(4096)}) {
    void* p = SOLUtils::alignedAlloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
    void* raw = static_cast<void**>(p)[-1];
    const size_t off = static_cast<char*>(p) - static_cast<char*>(raw);
    EXPECT_GE(off, 8u);
    EXPECT_LE(off, 135u);
    EXPECT_GE(malloc_usable_size(raw), size + 256);
    SOLUtils::alignedFree(p);  // free of the raw block: the sanitizer build checks the match
  }
  SOLUtils::alignedFree(nullptr);
}

TEST(HeapAllocation, ArrayStorageAndCharacterBuffersStayOnTheCHeap) {
  {
    SOLUtils::SolArray<float, int, 1> zeroed;
    ASSERT_TRUE(zeroed.setSize(1000));
    EXPECT_GE(malloc_usable_size(zeroed.items), 1000 * sizeof(float));
    CharString text("previous");
    CharString shared(text);
    ASSERT_TRUE(CharString::makeWritable(text, 300, true));  // copy on write, then grown
    EXPECT_STREQ(text.c_str(), "previous");
    EXPECT_GE(malloc_usable_size(text.data()), 301u);
  }
}

TEST(HeapAllocation, FailuresAnswerNullWithoutThrowing) {
  const size_t huge = size_t(1) << 62;
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
  char* p = reinterpret_cast<char*>(1);
  EXPECT_FALSE(SOLUtils::newArray(p, huge));
  EXPECT_EQ(p, nullptr);
  SOLUtils::SolArray<float, int64_t, 1> big;
  EXPECT_FALSE(big.setSize(int64_t(1) << 40));  // 4 TiB
}
