// KD tree builds under injected allocation failures: every allocation of a build fails in
// turn; each failure leaves an empty tree and the failed division's log line, and the next
// build succeeds.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <map>
#include <string>
#include "KDTreeScenes.h"
#include "Log.h"
#include "RegisteredThreadManager.h"
#include "TempDir.h"

using namespace kdtest;

namespace {
// Fails allocation 1, 2, ... of the build until one succeeds; returns the division lines seen.
template <class Tree>
std::map<std::string, int> failEachAllocation(Tree& tree, int count, bool oriented, bool points) {
  const std::string log = soltest::makeTempDir("kdalloc") + "/kd.log";
  setLogFilePath(log.c_str(), 1);
  std::map<std::string, int> lines;
  // The loop ends at the first build that succeeds, which is how it walks through a build's
  // allocations without knowing their number. The same tree object goes into each pass, so every
  // build but the first also starts from what a failed one left behind.
  for (int n = 1;; ++n) {
    setLogFilePath(nullptr, 1);
    // Counted anew in each pass, so a leak is reported against the allocation number that caused
    // it.
    const int64_t live = lumostub::liveBlocks();
    lumostub::failNthAllocation(n);
    const bool ok = tree.build(count, oriented, false, points);
    // The hook goes before the checks: when a build ends before its nth allocation, the failure
    // would otherwise still be waiting for a later one.
    lumostub::resetAllocationHooks();
    if (ok) {
      // A first success at 4 or later means that at least three builds failed before it, so the
      // checks below really ran.
      EXPECT_GT(n, 3);
      EXPECT_EQ(leafSignature(tree).size(), leaves(tree).size());
      break;
    }
    EXPECT_EQ(tree.flags.load(), 0) << n;
    EXPECT_TRUE(tree.root.isLeaf()) << n;
    EXPECT_EQ(tree.root.count, 0) << n;
    // Summed over both pools so that one helper serves every tree type, whichever pool it fills.
    EXPECT_EQ(tree.kdPool.blockCount() + tree.mbPool.blockCount(), 0) << n;
    EXPECT_EQ(lumostub::liveBlocks(), live) << "a failed build keeps memory, allocation " << n;
    const std::string text = soltest::readFile(log);
    if (!text.empty()) {
      // The first newline must also be the last character, which rules out a second line as well
      // as text left from an earlier pass. A failure that logs nothing is let through here.
      EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line per failed build: " << text;
      // The key is the whole text with its newline, so callers must look lines up with the "\n"
      // included.
      ++lines[text];
    }
    // Stops a build that fails for every n from looping forever; the lines gathered so far still
    // go back to the caller.
    if (n > 100000) {
      ADD_FAILURE() << "the build never succeeded";
      break;
    }
  }
  return lines;
}
}  // namespace

TEST(SolKDTreeAlloc, BoxTreeFailuresClearTheTreeAndLogTheirLine) {
  std::mt19937 rng(31);
  BoxTree t;
  t.boxes = randomBoxes(rng, 3000, 0.3f);
  const auto lines = failEachAllocation(t, 3000, false, false);
  // Three distinct texts, together with the three lookups below, mean that no other message was
  // logged.
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines.count("#Out of memory in SolKDTree::KDNode::Divide 1\n"));
  EXPECT_TRUE(lines.count("#Out of memory in SolKDTree::KDNode::Divide 2\n"));
  EXPECT_TRUE(lines.count("#Out of memory in SolKDTree::KDNode::Divide 3\n"));
}

TEST(SolKDTreeAlloc, PointTreeFailuresClearTheTreeAndLogTheirLine) {
  std::mt19937 rng(32);
  PointTree t;
  t.pts = randomPoints(rng, 100000);  // enough nodes for a second pool block
  const auto lines = failEachAllocation(t, 100000, false, true);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines.count("#Out of memory in SolKDTree::KDNode::DivideP\n"));
}

TEST(SolKDTreeAlloc, OrientedTreeFailuresClearTheTreeAndLogTheirLine) {
  std::mt19937 rng(33);
  OrientedTree t;
  t.tms = randomOriented(rng, 2000, 0.3f);
  const auto lines = failEachAllocation(t, 2000, true, false);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines.count("#Out of memory in SolKDTree::KDNode::DivideMB 1\n"));
  EXPECT_TRUE(lines.count("#Out of memory in SolKDTree::KDNode::DivideMB 2\n"));
  EXPECT_TRUE(lines.count("#Out of memory in SolKDTree::KDNode::DivideMB 3\n"));
}

TEST(SolKDTreeAlloc, FailuresInsideParallelJobsClearTheTree) {
  soltest::RegisteredThreadManager registered;
  std::mt19937 rng(34);
  BoxTree t;
  t.boxes = randomBoxes(rng, 100000, 0.2f);
  int failed = 0;
  // Small, middle and large n aim at different stages of the build. A build may finish before its
  // nth allocation and succeed, so success is skipped here and the count after the loop demands at
  // least one failure.
  for (int n : {40, 400, 2000}) {
    lumostub::failNthAllocation(n);
    const bool ok = t.build(100000, false, true, false);
    lumostub::resetAllocationHooks();
    if (ok) continue;
    ++failed;
    EXPECT_EQ(t.flags.load(), 0) << n;
    EXPECT_TRUE(t.root.isLeaf()) << n;
    EXPECT_EQ(t.kdPool.blockCount(), 0) << n;
  }
  EXPECT_GT(failed, 0);
  // The tree that just went through the failures must still build, and its flags must then hold
  // kBuilt and nothing else.
  ASSERT_TRUE(t.build(100000, false, true, false));
  EXPECT_EQ(t.flags.load(), SolKDTree::kBuilt);
}
