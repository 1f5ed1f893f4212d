// Tests of the volume instance tree: the builds against a walk of the tree, the leaf, extent
// and split rules, the node blocks, the OBJ dump and the failure paths.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>

#include <lumo/lumalloc.h>

#include "../common/RecordingProgress.h"
#include "../common/TempDir.h"
#include "BindingHelpers.h"
#include "QNDTreeHelpers.h"

using namespace qndtest;

namespace {

// A failing ASSERT returns from the test at once. The destructor then still disarms a pending
// allocation failure, which would otherwise strike a later test.
struct AllocHooksOff {
  ~AllocHooksOff() { lumostub::resetAllocationHooks(); }
};

// Counts the lines that begin with start; the blank in "v " keeps longer keywords such as "vn"
// out. A last line without a newline counts too: in "v 1\nv 2" the second search finds nothing,
// end becomes 7 and the next start, 8, ends the loop with 2.
int64_t countLines(const std::string& text, const std::string& start) {
  int64_t n = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, start.size(), start) == 0) ++n;
    at = end + 1;
  }
  return n;
}

// Tells a missing file from an empty one, which reading the text may not.
bool fileExists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

}  // namespace

TEST(QNDTreeBuild, EveryMethodCoversEachPrimitiveOnceWithTheUnionBoxes) {
  const int counts[] = {1, 2, 3, 9, 57, 1000};
  for (int method = 0; method <= 3; ++method) {
    // A limit of 64 leaves room for the builders' own leaf rules, while 4 makes the depth limit
    // cut in on the larger sets.
    for (int maxDepth : {64, 4}) {
      for (int n : counts) {
        SCOPED_TRACE("method " + std::to_string(method) + " n " + std::to_string(n) +
                     " maxDepth " + std::to_string(maxDepth));
        host::VolumeInstanceTree tree(settings(method, maxDepth));
        // The seed differs for each pair of count and method, since the method stays below 7: 9
        // boxes with method 2 use seed 65.
        addAll(tree, randomBoxes(n, uint32_t(n * 7 + method)));
        ASSERT_TRUE(tree.ensureBuilt());
        ASSERT_EQ(tree.gatheredCount, n);
        TreeChecker check(tree);
        check.check();
        EXPECT_LE(tree.depth, maxDepth);
        // Guards against an empty success: a single leaf over everything would also pass the
        // checker.
        if (n >= 57 && maxDepth == 64) {
          EXPECT_GT(check.leaves, 1);
        }
      }
    }
  }
}

TEST(QNDTreeBuild, ADepthLimitBelowOneActsAsOne) {
  for (int method = 0; method <= 3; ++method) {
    host::VolumeInstanceTree tree(settings(method, -3));
    addAll(tree, randomBoxes(40, 5));
    ASSERT_TRUE(tree.ensureBuilt());
    // With one level there is room for the root alone, so it is a leaf that starts at 0 and holds
    // the 40 primitives, and no node is handed out.
    EXPECT_EQ(tree.root, qndLeafCode(0, 40)) << method;
    EXPECT_EQ(tree.nodePool.handedOut, 0) << method;
    EXPECT_EQ(tree.depth, 1);
  }
}

TEST(QNDTreeBuild, NoRecordsBuildNothingAndKeepTheRoot) {
  host::VolumeInstanceTree tree(settings(0));
  // A recognisable value that is only compared. The build must return success without touching the
  // root when there is nothing to gather.
  tree.root = 0x1230;
  EXPECT_TRUE(tree.ensureBuilt());
  EXPECT_EQ(tree.root, 0x1230u);
  EXPECT_EQ(tree.gatheredCount, 0);
  EXPECT_EQ(tree.nodePool.handedOut, 0);
}

TEST(QNDTreeBuild, OnePrimitiveIsARootLeafAndCoincidentCentroidsOneLeaf) {
  for (int method = 0; method <= 3; ++method) {
    host::VolumeInstanceTree one(settings(method));
    addAll(one, randomBoxes(1, 3));
    ASSERT_TRUE(one.ensureBuilt());
    EXPECT_EQ(one.root, qndLeafCode(0, 1));
    EXPECT_EQ(one.nodePool.handedOut, 0);

    host::VolumeInstanceTree same(settings(method));
    for (int i = 0; i < 30; ++i) {
      // The boxes grow from half side 0.5 to 29.5 around the same centre (3, 4, 5). Halves of this
      // size are exact in float, so the centroids are exactly equal although the boxes differ, and
      // no plane can separate them.
      const float h = 0.5f + float(i);
      QNDTree::addVolumeInstance(&same, nullptr, Box(Vector(3 - h, 4 - h, 5 - h), Vector(3 + h, 4 + h, 5 + h)));
    }
    ASSERT_TRUE(same.ensureBuilt());
    EXPECT_EQ(same.root, qndLeafCode(0, 30)) << method;
    EXPECT_EQ(same.nodePool.handedOut, 0) << method;
  }
}

TEST(QNDTreeBuild, AnUnknownMethodBuildsNothing) {
  // The methods run from 0 to 3. With 4 the records are gathered but no nodes are made and the
  // root stays 0, which later tests use to examine the rules on a plain array of primitives.
  host::VolumeInstanceTree tree(settings(4));
  addAll(tree, randomBoxes(20, 1));
  ASSERT_TRUE(tree.ensureBuilt());
  EXPECT_EQ(tree.root, 0u);
  EXPECT_EQ(tree.nodePool.handedOut, 0);
  EXPECT_EQ(tree.gatheredCount, 20);
  // The key list still lists every record (the add's key -1).
  EXPECT_EQ(tree.keyList.count, 20);
}

TEST(QNDTreeMorton, CodesInterleaveTheThreeAxes) {
  // Bit i of x goes to bit 3i of the code, bit i of y to 3i + 1 and bit i of z to 3i + 2. Three
  // times 21 bits fill 63, so the largest code leaves the top bit clear.
  struct Case {
    uint32_t x, y, z;
    uint64_t code;
  } cases[] = {
      {0, 0, 0, 0},
      {1, 0, 0, 1},
      {0, 1, 0, 2},
      {0, 0, 1, 4},
      {3, 0, 0, 9},
      {2, 1, 3, 0x2e},  // x bit1 -> 3, y bit0 -> 1, z bits 0,1 -> 2, 5
      {(1u << 21) - 1, (1u << 21) - 1, (1u << 21) - 1, (uint64_t(1) << 63) - 1},
      {1u << 20, 0, 0, uint64_t(1) << 60},
  };
  for (const Case& c : cases) EXPECT_EQ(qndMortonCode(c.x, c.y, c.z), c.code) << c.x << " " << c.y << " " << c.z;
  // The middle of the range maps to 2^20. The upper end would give 2^21, one past the last cell,
  // and is held to 2^21 - 1. Values outside go to the nearer end cell, and a NaN or a range
  // without extent gives cell 0, so no bad value reaches the conversion to an integer.
  EXPECT_EQ(qndMortonCell(0.5f, 0.0f, 1.0f), 1u << 20);
  EXPECT_EQ(qndMortonCell(1.0f, 0.0f, 1.0f), (1u << 21) - 1);
  EXPECT_EQ(qndMortonCell(0.0f, 0.0f, 1.0f), 0u);
  EXPECT_EQ(qndMortonCell(2.0f, 2.0f, 2.0f), 0u);
  EXPECT_EQ(qndMortonCell(std::nanf(""), 0.0f, 1.0f), 0u);
  EXPECT_EQ(qndMortonCell(5.0f, 0.0f, 1.0f), (1u << 21) - 1);
  EXPECT_EQ(qndMortonCell(-5.0f, 0.0f, 1.0f), 0u);
}

TEST(QNDTreeBinned, EqualCostsTakeTheLastIndexUpTo32) {
  // One primitive in the first and one in the last bin: every split costs the same.
  for (int b : {64, 20}) {
    // Each axis has 64 places whatever b is, so axis a starts at a * 64 even when only the first b
    // bins are used.
    QNDBin bins[3 * 64];
    for (QNDBin& bin : bins) bin = QNDBin{qndEmptyBox(), 0};
    bins[0] = QNDBin{Box(Vector(0, 0, 0), Vector(1, 1, 1)), 1};
    bins[b - 1] = QNDBin{Box(Vector(9, 0, 0), Vector(10, 1, 1)), 1};
    // A scale of 0 takes an axis out of the search, here the two whose bins are empty.
    const float scales[3] = {1.0f, 0.0f, 0.0f};
    QNDBinnedSplit s;
    findBinnedSplit(bins, b, s, scales);
    EXPECT_EQ(s.axis, 0);
    // The split lies before bin index. The bins between the two full ones are empty, so moving it
    // changes neither side's box nor count. With 20 bins the last possible split is 19; with 64
    // the search goes no further than 32.
    EXPECT_EQ(s.index, b == 64 ? 32 : 19);
    EXPECT_EQ(s.leftCount, 1);
  }
  // The cheaper axis wins; a tie between axes at one index takes the later axis.
  QNDBin bins[3 * 64];
  for (QNDBin& bin : bins) bin = QNDBin{qndEmptyBox(), 0};
  const int b = 4;
  for (int a = 0; a < 3; ++a) {
    bins[a * 64 + 0] = QNDBin{Box(Vector(0, 0, 0), Vector(1, 1, 1)), 1};
    bins[a * 64 + 3] = QNDBin{Box(Vector(0, 0, 0), Vector(1, 1, 1)), 1};
  }
  // In half areas axis 1 now costs 3 + 5 against 3 + 3 on the other two. Axes 0 and 2 tie, and so
  // do their indices 1 to 3, so the last of both is expected.
  bins[1 * 64 + 3] = QNDBin{Box(Vector(0, 0, 0), Vector(2, 1, 1)), 1};
  const float scales[3] = {1.0f, 1.0f, 1.0f};
  QNDBinnedSplit s;
  findBinnedSplit(bins, b, s, scales);
  EXPECT_EQ(s.axis, 2);
  EXPECT_EQ(s.index, 3);
  // Nothing on a scaled axis: no split.
  const float none[3] = {0.0f, 0.0f, 0.0f};
  // The split still holds axis 2 from the search before, so -1 shows that the search clears it
  // first.
  findBinnedSplit(bins, b, s, none);
  EXPECT_EQ(s.axis, -1);
}

TEST(QNDTreeRules, LeafTestTable) {
  // The rule compares the summed surface areas with that of the union. Coincident cubes give a
  // ratio equal to their number; three cubes 10 apart give 9 / 43, about 0.2. Two and nine
  // coincident cubes are refused although three to eight are accepted. The point cases have a
  // union without area, so there is no ratio to use, and they are not leaves.
  struct Case {
    const char* what;
    int n;
    float spacing;  // 0: coincident unit cubes
    float size;
    bool leaf;
  } cases[] = {
      {"one", 1, 10, 1, true},
      {"two coincident", 2, 0, 1, false},
      {"nine coincident", 9, 0, 1, false},
      {"three apart", 3, 10, 1, false},
      {"three coincident (r 3, odd)", 3, 0, 1, true},
      {"four coincident (r 4)", 4, 0, 1, true},
      {"five apart", 5, 10, 1, false},
      {"five coincident", 5, 0, 1, true},
      {"eight coincident", 8, 0, 1, true},
      {"three points", 3, 0, 0, false},
      {"four points apart", 4, 10, 0, false},
  };
  for (const Case& c : cases) {
    // Method 4 gathers without making nodes, so the range from 0 to n covers the whole set and the
    // rule can be asked directly.
    host::VolumeInstanceTree tree(settings(4));
    for (int i = 0; i < c.n; ++i) {
      const float x = c.spacing * float(i);
      QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(x, 0, 0), Vector(x + c.size, c.size, c.size)));
    }
    ASSERT_TRUE(tree.ensureBuilt());
    EXPECT_EQ(tree.shouldMakeLeaf(0, c.n, tree.totalBox), c.leaf) << c.what;
  }
  // r = 2 (two areas over one): four cubes is 4 < 2 + 2 + 0, a leaf; r mod 2 adds nothing.
  host::VolumeInstanceTree tree(settings(4));
  QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(0, 0, 0), Vector(2, 1, 1)));
  for (int i = 0; i < 3; ++i) QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(0, 0, 0), Vector(0, 0, 0)));
  ASSERT_TRUE(tree.ensureBuilt());
  // half areas: 2 + 1 + 2 = 5 over 5: r = 1, odd: 4 < 2 + 1 + 1 is false.
  EXPECT_FALSE(tree.shouldMakeLeaf(0, 4, tree.totalBox));
}

TEST(QNDTreeRules, ExtentTestTable) {
  // The extent has to be more than one float step at that size. Near 1e8 floats are 8 apart, so a
  // difference of 8 is one step and is refused, while 16 is two and passes. Next to 0 the steps
  // are tiny, so even 1e-30 counts.
  struct Case {
    float a, b;
    bool significant;
  } cases[] = {
      {1, 1, false},        {1, 2, true},          {-1, 1, true},
      {0, 1e-30f, true},    {1e8f, 1e8f + 8, false}, {1e8f, 1e8f + 16, true},
      {1e8f, 1e8f + 24, true}, {-1e8f, -1e8f - 8, false}, {0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hasSignificantExtent(c.a, c.b), c.significant) << c.a << " " << c.b;
}

TEST(QNDTreeSort, SortsAnyOrderOfAnySize) {
  std::mt19937 rng(4);
  for (int n : {0, 1, 2, 10, 11, 12, 100, 5000}) {
    // A range of 3 fills the array with duplicates, the hard case for a partitioning sort, while
    // the large range gives mostly distinct values.
    for (int range : {3, 1000000}) {
      std::vector<int> v(static_cast<size_t>(n));
      for (int& x : v) x = int(rng() % uint32_t(range));
      std::vector<int> expect = v;
      std::sort(expect.begin(), expect.end());
      // With n = 0 the data pointer may be null, so the sort must not read through it. Equal ints
      // can't be told apart, so whether the sort is stable stays untested.
      qndSort(v.data(), n, [](int a, int b) { return a < b; });
      EXPECT_EQ(v, expect) << n;
    }
  }
}

TEST(QNDTreeLimits, MaxReturnedAndListCapacity) {
  // The step count is the grid's diagonal over the render step, rounded down: 10 * sqrt(3) = 17.3
  // gives 17, and a step of 0.5 gives 34. Of the large sets, 5000 levels at one step allow 5000
  // entries, 100000 levels are held to 8192, and the unbounded step count leaves 128. The small
  // sets return no more than they hold, and their lists get one place more than that.
  struct Case {
    int transp;
    int prims;
    float rendstep;
    int grid;
    int steps, returned;
    unsigned capacity;
  } cases[] = {
      {-1, 200, 1, 10, 17, 128, 201},
      {-1, 50, 1, 10, 17, 50, 51},
      {1000000, 300, 0.5f, 10, 34, 300, 301},
      {1000000, 30000, 0.0f, 10, INT_MAX, 128, 4096},  // a zero step: no division by it
      {100000, 30000, -1.0f, 10, 1, 8192, 16384},      // a negative step counts as one
      {5000, 30000, std::nanf(""), 10, 1, 5000, 16384},
  };
  for (const Case& c : cases) {
    host::VolumeInstanceTree tree(settings(4));
    tree.maxTranspLevels = c.transp;
    // A single instance with a shader is enough to set the step count; the boxes added after it
    // have none.
    bindtest::TestLumoShader shader;
    shader.setSize(c.grid, c.grid, c.grid);
    shader.renderParams.rendstep = c.rendstep;
    QNDTree::addVolumeInstance(&tree, &shader, Box(Vector(0, 0, 0), Vector(1, 1, 1)));
    // One less, because the instance with the shader already counts towards prims.
    addAll(tree, randomBoxes(c.prims - 1, 2));
    ASSERT_TRUE(tree.ensureBuilt());
    EXPECT_EQ(tree.maxStepsPerVolume, c.steps) << c.rendstep;
    EXPECT_EQ(tree.maxReturned, c.returned) << c.rendstep;
    EXPECT_EQ(tree.listCapacity, c.capacity) << c.rendstep;
  }
  // No instance has a shader (no step count at all).
  host::VolumeInstanceTree tree(settings(0));
  tree.maxTranspLevels = 1000;
  addAll(tree, randomBoxes(3, 2));
  ASSERT_TRUE(tree.ensureBuilt());
  EXPECT_EQ(tree.maxReturned, 3);
}

TEST(QNDTreeAdd, TheHostAddRecordsNumbersAndGrowsTheBox) {
  host::VolumeInstanceTree tree(settings(0, 64, 3, true));
  bindtest::TestLumoShader shader;
  shader.setSize(4, 4, 4);
  const Box a(Vector(0, 0, 0), Vector(1, 2, 3)), b(Vector(-1, 5, 0), Vector(0, 6, 1));
  QNDTree::addVolumeInstance(&tree, &shader, a);
  QNDTree::addVolumeInstance(&tree, &shader, b);
  EXPECT_EQ(tree.primitiveCount, 2);
  expectBoxEq(tree.totalBox, Box(Vector(-1, 0, 0), Vector(1, 6, 3)));
  // The records are read before the build: ensureBuilt() releases this pool, as the last check of
  // the test shows.
  const auto* r = reinterpret_cast<QNDPrimitiveRecord*>(QNDBlockPool::items(tree.recordPool.firstBlock));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r[i].flags, 0u);
    EXPECT_EQ(r[i].key, -1);
    auto* w = static_cast<VolumeShaderWrappingBox*>(r[i].primitive);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->primitiveIndex, i);
    EXPECT_EQ(w->owner, &tree.ownerResource);
    EXPECT_EQ(w->shader, &shader);
    expectBoxEq(r[i].box, i == 0 ? a : b);
    Box got;
    w->getBBox(got);
    expectBoxEq(got, i == 0 ? a : b);
  }
  ASSERT_TRUE(tree.ensureBuilt());
  // The snapshot keeps the box as it was when the tree was built.
  expectBoxEq(tree.rootBoxSnapshot, tree.totalBox);
  ASSERT_EQ(tree.bitmaps.count, 3);
  ASSERT_EQ(tree.lists.count, 3);
  // Preallocation gives each of the three threads its storage during the build. One bitmap word
  // covers the two primitives and starts at zero.
  for (int t = 0; t < 3; ++t) {
    ASSERT_EQ(tree.bitmaps.items[t].count, 1);
    EXPECT_EQ(tree.bitmaps.items[t].items[0], 0u);
    EXPECT_EQ(tree.lists.items[t].count, int(tree.listCapacity));
  }
  EXPECT_EQ(tree.recordPool.firstBlock, nullptr);
}

namespace {
// Blocks placed at a chosen offset from a 64-byte boundary, ending where their allocation ends.
int gBlockOffset = 0;
// The extra bytes go in front, so the block's last byte is also the last of the allocation, and a
// write past the block leaves the allocation, where a memory checker can see it.
void* offsetAllocate(size_t n) {
  void* raw = nullptr;
  if (posix_memalign(&raw, 64, n + size_t(gBlockOffset)) != 0) return nullptr;
  return static_cast<char*>(raw) + gBlockOffset;
}
// Clearing the low six bits leads back to the address posix_memalign gave, which works only while
// the offset is below 64. A null pointer stays null, and free accepts that.
void offsetDeallocate(void* p) {
  std::free(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63)));
}
}  // namespace

TEST(QNDTreeNodes, EveryNodeFitsItsBlockWhateverTheBlockAlignment) {
  for (int offset = 0; offset < 64; offset += 8) {
    SCOPED_TRACE(offset);
    gBlockOffset = offset;
    host::VolumeInstanceTree tree;
    // The functions must be in place before the first node is asked for, so that a block is freed
    // by the partner of the one that allocated it.
    tree.nodePool.allocate = offsetAllocate;
    tree.nodePool.deallocate = offsetDeallocate;
    std::vector<QNDNode*> nodes;
    // One node more than a block holds, so the last one forces a second block.
    for (int64_t i = 0; i < kQNDNodesPerBlock + 1; ++i) {
      QNDNode* node = tree.allocNode();
      ASSERT_NE(node, nullptr);
      // A node must come with its children cleared, whatever the fresh memory contained.
      EXPECT_EQ(node->child[0], 0u);
      node->box[1] = Box(Vector(1, 2, 3), Vector(4, 5, 6));  // touches its last bytes
      nodes.push_back(node);
    }
    const QNDBlockHeader* first = tree.nodePool.firstBlock;
    const QNDBlockHeader* second = tree.nodePool.currentBlock;
    ASSERT_NE(first, second);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->previous, first);
    EXPECT_EQ(first->used, kQNDNodesPerBlock);
    EXPECT_EQ(second->used, 1);
    EXPECT_EQ(tree.nodePool.handedOut, kQNDNodesPerBlock + 1);
    EXPECT_EQ(tree.nodePool.bytesAllocated, 2 * int64_t(QNDBlockPool::kBlockBytes));
    // Nodes sit on 64-byte boundaries after a 32-byte header, so the space lost depends on the
    // block's address. At offset 32 the first node can start 32 bytes in; at offset 40 the next
    // boundary is 88 bytes in. The number of nodes per block has to fit even then.
    const auto start = reinterpret_cast<uintptr_t>(first);
    for (int64_t i = 0; i < kQNDNodesPerBlock; ++i) {
      const auto at = reinterpret_cast<uintptr_t>(nodes[size_t(i)]);
      ASSERT_EQ(at % 64, 0u);
      ASSERT_GE(at, start + 32);
      ASSERT_LE(at + 64, start + QNDBlockPool::kBlockBytes);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes.back()), reinterpret_cast<uintptr_t>(second->first));
  }
}

TEST(QNDTreeDump, LevelsOfATwoLeafRootAndOfALeafRoot) {
  const std::string dir = soltest::makeTempDir("qnd");
  for (int method = 0; method <= 3; ++method) {
    const std::string prefix = dir + "/two" + std::to_string(method);
    host::VolumeInstanceTreeSettings s = settings(method);
    // The settings hold a bare pointer into prefix, so the string has to stay alive and unchanged
    // while the tree may still write its dump.
    s.objDumpPath = prefix.c_str();
    host::VolumeInstanceTree tree(s);
    QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(0, 0, 0), Vector(1, 1, 1)));
    QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(10, 0, 0), Vector(11, 1, 1)));
    soltest::RecordingProgress sink;
    // Builds directly instead of through ensureBuilt(), so that the progress sink can be passed
    // and its two messages checked.
    ASSERT_TRUE(tree.gatherAndBuild(&sink, true));
    ASSERT_NE(qndNode(tree.root), nullptr);
    EXPECT_EQ(tree.depth, 2);
    const std::string l0 = soltest::readFile(prefix + "_0.obj");
    const std::string l1 = soltest::readFile(prefix + "_1.obj");
    const std::string l2 = soltest::readFile(prefix + "_2.obj");
    // The level 1 file exists but holds no vertices, so its presence has to be tested apart from
    // its text.
    EXPECT_TRUE(fileExists(prefix + "_1.obj"));
    // A box is written as six faces with four vertices of their own, which makes 24 lines. Level 0
    // therefore holds one box, and level 2, with 48 vertices and 12 faces, holds the two leaves.
    EXPECT_EQ(countLines(l0, "v "), 24);
    EXPECT_EQ(countLines(l1, "v "), 0);
    EXPECT_EQ(countLines(l2, "v "), 48);
    EXPECT_EQ(countLines(l2, "f "), 12);
    EXPECT_FALSE(fileExists(prefix + "_3.obj"));
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_NE(sink.lines[0].find("QND tree contains 2 primitives."), std::string::npos);
    EXPECT_NE(sink.lines[1].find("QND tree built in "), std::string::npos);
    EXPECT_NE(sink.lines[1].find(" ms, depth 2."), std::string::npos);
  }
  const std::string prefix = dir + "/one";
  host::VolumeInstanceTreeSettings s = settings(0);
  s.objDumpPath = prefix.c_str();
  host::VolumeInstanceTree tree(s);
  QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(0, 0, 0), Vector(1, 1, 1)));
  ASSERT_TRUE(tree.ensureBuilt());
  // A root that is itself a leaf gives level 0 only.
  EXPECT_TRUE(fileExists(prefix + "_0.obj"));
  EXPECT_FALSE(fileExists(prefix + "_1.obj"));
}

TEST(QNDTreeFailure, EachAllocationFailingInTurnReleasesEverything) {
  AllocHooksOff off;
  const std::vector<Box> boxes = randomBoxes(300, 11);
  for (int method = 0; method <= 3; ++method) {
    bool built = false;
    // The refused allocation moves one further in each round until a build gets through without
    // meeting it; by then each allocation before it has failed once. The limit of 200 only keeps a
    // build that fails for good from looping.
    for (int64_t nth = 1; nth < 200 && !built; ++nth) {
      SCOPED_TRACE("method " + std::to_string(method) + " allocation " + std::to_string(nth));
      const int64_t live = lumostub::liveBlocks();
      {
        host::VolumeInstanceTree tree(settings(method, 64, 3, true));
        // The boxes are added before the failure is armed, so the count starts with the build's
        // own allocations.
        addAll(tree, boxes);
        lumostub::failNthAllocation(nth);
        built = tree.ensureBuilt();
        lumostub::resetAllocationHooks();
        if (!built) {
          EXPECT_TRUE(tree.failed);
          EXPECT_FALSE(tree.built);
          EXPECT_FALSE(tree.enabled);
          EXPECT_EQ(tree.primitiveCount, 0);
          EXPECT_EQ(tree.gatheredCount, 0);
          EXPECT_EQ(tree.nodePool.firstBlock, nullptr);
          EXPECT_FALSE(tree.ensureBuilt());  // stays failed until the host resets it
          // Checked while the tree still exists: the failed build itself must have given back the
          // records and wrapping boxes, not left them to the destructor.
          EXPECT_EQ(lumostub::liveBlocks(), live);
          // After a reset the same object must accept instances again and build a correct tree, so
          // nothing of the failed attempt may linger.
          tree.reset();
          addAll(tree, boxes);
          EXPECT_TRUE(tree.ensureBuilt());
          TreeChecker(tree).check();
        } else {
          EXPECT_GT(nth, 5);  // sizing, the gather and the build all allocate
        }
      }
      EXPECT_EQ(lumostub::liveBlocks(), live);
    }
    // Fails if the loop ran out at 200 without a build that succeeded.
    EXPECT_TRUE(built);
  }
}

TEST(QNDTreeFailure, AWrappingBoxThatCannotBeHadAddsANullPrimitive) {
  AllocHooksOff off;
  const int64_t live = lumostub::liveBlocks();
  {
    host::VolumeInstanceTree tree(settings(0));
    QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(0, 0, 0), Vector(1, 1, 1)));
    // The next allocation is the second instance's wrapping box. The record itself still finds
    // room in the block the first instance opened.
    lumostub::failNthAllocation(1);
    QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(5, 5, 5), Vector(6, 6, 6)));
    lumostub::resetAllocationHooks();
    QNDTree::addVolumeInstance(&tree, nullptr, Box(Vector(2, 0, 0), Vector(3, 1, 1)));
    EXPECT_EQ(tree.primitiveCount, 3);
    const auto* r = reinterpret_cast<QNDPrimitiveRecord*>(QNDBlockPool::items(tree.recordPool.firstBlock));
    // The failed instance keeps its place in the order, so the count is 3 and the third record
    // isn't moved up.
    EXPECT_EQ(r[1].primitive, nullptr);
    // The null primitive's box is empty: the total is the other two.
    expectBoxEq(tree.totalBox, Box(Vector(0, 0, 0), Vector(3, 1, 1)));
    // The build and the checker have to get through a record whose primitive is null.
    ASSERT_TRUE(tree.ensureBuilt());
    TreeChecker(tree).check();
    // Releasing must free the storage even when the tree is marked as failed; the live count at
    // the end of the test proves it.
    tree.failed = 1;
    tree.release();
    EXPECT_EQ(tree.primitiveCount, 0);
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
}
