// Helpers of the volume instance tree tests: random boxes, a host tree filled with wrapping
// boxes, and a checker that walks a built tree against its primitives.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <VolumeInstanceTree.h>
#include <lumo/QNDTree.h>
#include <lumo/VolumeShaderWrappingBox.h>

namespace qndtest {

using LumoUtils::Box;
using LumoUtils::Vector;

// A fixed seed makes a failing case repeatable. Edges run from 0 to 5, so nearly flat boxes occur.
inline std::vector<Box> randomBoxes(int n, uint32_t seed, float spread = 100.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-spread, spread), size(0.0f, 5.0f);
  std::vector<Box> boxes;
  for (int i = 0; i < n; ++i) {
    const Vector lo(pos(rng), pos(rng), pos(rng));
    boxes.emplace_back(lo, Vector(lo.x + size(rng), lo.y + size(rng), lo.z + size(rng)));
  }
  return boxes;
}

// The shader is null, so these trees serve checks of the build and not queries that read a shader.
inline void addAll(QNDTree& tree, const std::vector<Box>& boxes) {
  for (const Box& b : boxes) QNDTree::addVolumeInstance(&tree, nullptr, b);
}

inline host::VolumeInstanceTreeSettings settings(int method, int maxDepth = 64,
                                                 unsigned threads = 2, bool prealloc = false) {
  host::VolumeInstanceTreeSettings s;
  s.buildMethod = method;
  s.maxDepth = maxDepth;
  s.threadCount = threads;
  s.preallocate = prealloc;
  return s;
}

// Starts from the empty box, which is also the result for n = 0. The indices address the
// primitives as the built tree orders them, so a leaf's first and count can be passed directly.
inline Box unionOf(const QNDPrimitiveRecord* p, uint32_t first, uint32_t n) {
  Box b = qndEmptyBox();
  for (uint32_t i = first; i < first + n; ++i) qndGrow(b, p[i].box);
  return b;
}

inline Box grownBy(const Box& b, float g) {
  return Box(Vector(b.pmin.x - g, b.pmin.y - g, b.pmin.z - g),
             Vector(b.pmax.x + g, b.pmax.y + g, b.pmax.z + g));
}

// Exact equality works because a union only picks existing coordinates, whatever the order of
// merging.
inline void expectBoxEq(const Box& a, const Box& b) {
  EXPECT_EQ(a.pmin.x, b.pmin.x);
  EXPECT_EQ(a.pmin.y, b.pmin.y);
  EXPECT_EQ(a.pmin.z, b.pmin.z);
  EXPECT_EQ(a.pmax.x, b.pmax.x);
  EXPECT_EQ(a.pmax.y, b.pmax.y);
  EXPECT_EQ(a.pmax.z, b.pmax.z);
}

// Walks the built tree: every primitive in exactly one leaf, each child box the union of its
// primitives (grown for every method but Morton), depth the deepest leaf.
class TreeChecker {
 public:
  // The tree must be built before this, as seen takes its size from gatheredCount, and it must
  // outlive the checker.
  explicit TreeChecker(const QNDTree& t) : tree(t), seen(size_t(t.gatheredCount), 0) {}

  void check() {
    const int n = tree.gatheredCount;
    // A root that is itself a leaf must hold all primitives and counts as depth 1. A root node
    // with two leaves below it has depth 2.
    if (qndIsLeaf(tree.root)) {
      EXPECT_EQ(qndLeafFirst(tree.root), 0u);
      EXPECT_EQ(qndLeafCount(tree.root), uint32_t(n));
      mark(tree.root);
      deepest = 1;
    } else {
      ASSERT_NE(qndNode(tree.root), nullptr);
      walk(qndNode(tree.root), 1);
    }
    // A 0 here is a primitive the tree lost, a 2 one that sits in two leaves.
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[size_t(i)], 1) << "primitive " << i;
    EXPECT_EQ(tree.depth, deepest);
  }

  int deepest = 0;
  int leaves = 0;

 private:
  void mark(uint64_t code) {
    ++leaves;
    const uint32_t first = qndLeafFirst(code), count = qndLeafCount(code);
    // Summed in 64 bits, so that a huge first cannot wrap round and pass the test.
    ASSERT_LE(uint64_t(first) + count, uint64_t(tree.gatheredCount));
    for (uint32_t i = first; i < first + count; ++i) ++seen[i];
  }

  // The union of the subtree's primitives.
  Box walk(const QNDNode* node, int d) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(node) % 64, 0u);
    Box all = qndEmptyBox();
    for (int c = 0; c < 2; ++c) {
      const uint64_t ref = node->child[c];
      Box sub;
      if (qndIsLeaf(ref)) {
        mark(ref);
        deepest = std::max(deepest, d + 1);
        sub = unionOf(tree.primitives, qndLeafFirst(ref), qndLeafCount(ref));
      } else {
        EXPECT_NE(ref, 0u);
        // A zero reference is reported and then skipped, since it has no node to follow. Its
        // primitives also show up as unseen in check().
        if (ref == 0) continue;
        sub = walk(qndNode(ref), d + 1);
      }
      // Method 2 stores the tight union. For the others a child spanning 1 to 2 on an axis is
      // stored as 0.9999 to 2.0001.
      expectBoxEq(node->box[c], tree.buildMethod == 2 ? sub : grownBy(sub, 0.0001f));
      // The ungrown box goes up to the parent, so the margin is expected once at each level and
      // does not add up with depth.
      qndGrow(all, sub);
    }
    return all;
  }

  const QNDTree& tree;
  std::vector<int> seen;
};

}  // namespace qndtest
