// The mesh tree's build running out of renderer memory: the update answers 0, logs its line,
// leaves an empty tree and retries at the next update, even at the same time.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <string>
#include "Log.h"
#include "MeshFixtures.h"
#include "TempDir.h"

using namespace meshtest;

namespace {

TEST(MeshTreeMaxAlloc, AFailedBuildIsRetriedAtTheNextUpdate) {
  const std::string log = soltest::makeTempDir("meshalloc") + "/mesh.log";
  setLogFilePath(log.c_str(), 1);
  MeshNode n(4395);
  makeSphere(n.tri.mesh, 1.0f, 20, 30);
  n.tri.validity = Interval(0, 1000);
  MeshTreeMax* tree = createMeshTreeMax(&n.node, true, 0);
  for (int nth : {1, 2, 5}) {
    n.node.NotifyDependents(FOREVER, 0, REFMSG_CHANGE);
    const int64_t live = lumostub::liveBlocks();
    lumostub::failNthAllocation(nth);
    EXPECT_EQ(tree->Update(0), 0) << nth;
    lumostub::resetAllocationHooks();
    const std::string text = soltest::readFile(log);
    EXPECT_NE(text.find("MeshTreeMax::Update out of memory\n"), std::string::npos) << nth;
    EXPECT_TRUE(tree->root.isLeaf());
    EXPECT_EQ(tree->root.count, 0);
    EXPECT_FALSE(tree->isInside(LumoUtils::Vector(0, 0, 0), 0)) << "an empty tree finds nothing";
    EXPECT_LE(lumostub::liveBlocks(), live);
    EXPECT_NE(tree->flags & MeshTreeMax::kInvalid, 0);
    // Inside the validity, at the same time: the copy is rebuilt all the same.
    EXPECT_EQ(tree->Update(0), 1) << nth;
    EXPECT_TRUE(tree->isInside(LumoUtils::Vector(0, 0, 0), 0));
    EXPECT_EQ(tree->Update(0), 0);
    setLogFilePath(nullptr, 1);
  }
}

}  // namespace
