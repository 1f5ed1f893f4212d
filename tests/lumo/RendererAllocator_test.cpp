// The renderer allocator stand-in's registry of blocks: sizes kept for lurealloc, an exact live
// count, and blocks of the runtime's operator new passed back to it, over many blocks at once.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace {

struct Block {
  unsigned char* p;
  size_t size;
  unsigned char mark;
};

void markBlock(Block& b) {
  if (b.size) std::memset(b.p, b.mark, b.size);
}

bool holdsMark(const Block& b, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    if (b.p[i] != b.mark) return false;
  return true;
}

// Many blocks made, regrown and freed in a shuffled order: every regrown block keeps its bytes
// up to its old size, and the live count comes back to where it began.
TEST(RendererAllocator, RegistryKeepsSizesAndCountsOverManyBlocks) {
  const int64_t live = lumostub::liveBlocks();
  std::mt19937 rng(7);
  std::vector<Block> blocks;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20000; ++i) {
      Block b{nullptr, size_t(rng() % 200), static_cast<unsigned char>(rng())};
      b.p = static_cast<unsigned char*>(lumalloc(b.size));
      ASSERT_NE(b.p, nullptr);
      markBlock(b);
      blocks.push_back(b);
    }
    EXPECT_EQ(lumostub::liveBlocks(), live + int64_t(blocks.size()));
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (size_t i = 0; i < blocks.size(); i += 3) {
      Block& b = blocks[i];
      const size_t grown = b.size + 1 + rng() % 300;
      auto* q = static_cast<unsigned char*>(lurealloc(b.p, grown));
      ASSERT_NE(q, nullptr);
      b.p = q;
      EXPECT_TRUE(holdsMark(b, b.size)) << "block " << i << " lost its bytes";
      b.size = grown;
      markBlock(b);
    }
    EXPECT_EQ(lumostub::liveBlocks(), live + int64_t(blocks.size()));
    // Free two thirds, keep the rest for the next round.
    std::vector<Block> kept;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i % 3 == 0) {
        kept.push_back(blocks[i]);
        continue;
      }
      EXPECT_TRUE(holdsMark(blocks[i], blocks[i].size));
      lufree(blocks[i].p);
    }
    blocks.swap(kept);
    EXPECT_EQ(lumostub::liveBlocks(), live + int64_t(blocks.size()));
  }
  for (Block& b : blocks) lufree(b.p);
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

// A block the allocator did not make goes back to the runtime and leaves the count alone; a
// block large enough for huge pages regrows with its bytes.
TEST(RendererAllocator, ForeignBlocksAndLargeBlocks) {
  const int64_t live = lumostub::liveBlocks();
  void* foreign = ::operator new(64);
  lufree(foreign);
  EXPECT_EQ(lumostub::liveBlocks(), live);
  void* other = ::operator new(8);
  EXPECT_EQ(lurealloc(other, 16), nullptr);  // not its block: refused
  ::operator delete(other);

  Block big{static_cast<unsigned char*>(lumalloc(size_t(20) << 20)), size_t(20) << 20, 0x5A};
  ASSERT_NE(big.p, nullptr);
  markBlock(big);
  auto* q = static_cast<unsigned char*>(lurealloc(big.p, size_t(24) << 20));
  ASSERT_NE(q, nullptr);
  big.p = q;
  EXPECT_TRUE(holdsMark(big, big.size));
  lufree(big.p);
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

}  // namespace
