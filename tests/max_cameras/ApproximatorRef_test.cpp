// ApproximatorRef: references share one approximator through a counter in the renderer
// allocator; the last release deletes the approximator and frees the counter, once.
#include <gtest/gtest.h>
#include <new>
#include <lumo/lumalloc.h>
#include "max/cameras/ApproximatorRef.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"

namespace {

int g_deleted = 0;

struct CountedApproximator : MapToScreenApproximatorSphere {
  ~CountedApproximator() override { ++g_deleted; }
};

MapToScreenApproximator* newCounted() { return new (std::nothrow) CountedApproximator(); }

class ApproximatorRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_deleted = 0;
    live = lumostub::liveBlocks();
  }
  void TearDown() override { lumostub::resetAllocationHooks(); }
  int64_t grown() const { return lumostub::liveBlocks() - live; }
  int64_t live = 0;
};

TEST_F(ApproximatorRefTest, LastOfTwoReferencesFreesTheApproximator) {
  {
    ApproximatorRef a(newCounted());
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(grown(), 2);  // approximator and counter
    ApproximatorRef b(a);
    EXPECT_EQ(b.get(), a.get());
    EXPECT_EQ(b.useCount(), 2);
    a.release();
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(a.useCount(), 0);
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(b.useCount(), 1);
    EXPECT_EQ(grown(), 2);
    b.release();
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(grown(), 0);
  }
  // The destructors of the released references free nothing more.
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(grown(), 0);
}

TEST_F(ApproximatorRefTest, AssigningAnotherReleasesTheOldFirst) {
  ApproximatorRef a(newCounted());
  ApproximatorRef b(newCounted());
  MapToScreenApproximator* second = b.get();
  EXPECT_EQ(grown(), 4);
  a = b;
  EXPECT_EQ(g_deleted, 1);  // the first, whose only reference was a
  EXPECT_EQ(a.get(), second);
  EXPECT_EQ(b.useCount(), 2);
  EXPECT_EQ(grown(), 2);
  a = b;  // the same share again changes nothing
  const ApproximatorRef& self = a;
  a = self;
  EXPECT_EQ(b.useCount(), 2);
  b.release();
  a.release();
  EXPECT_EQ(g_deleted, 2);
  EXPECT_EQ(grown(), 0);
}

TEST_F(ApproximatorRefTest, ReferenceWithoutApproximatorFreesOnlyItsCounter) {
  ApproximatorRef empty;
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(empty.useCount(), 1);
  EXPECT_EQ(grown(), 1);
  ApproximatorRef held(newCounted());
  held = empty;  // the approximator goes; the counter of empty is now shared
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(empty.useCount(), 2);
  held.release();
  empty.release();
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(grown(), 0);
}

TEST_F(ApproximatorRefTest, CounterThatCannotBeAllocatedDropsTheApproximator) {
  MapToScreenApproximator* a = newCounted();
  lumostub::failNthAllocation(1);
  ApproximatorRef r(a);
  EXPECT_EQ(r.get(), nullptr);
  EXPECT_EQ(r.useCount(), 0);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(grown(), 0);
  ApproximatorRef copy(r);
  copy.release();
  r.release();
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(grown(), 0);
}

}  // namespace
