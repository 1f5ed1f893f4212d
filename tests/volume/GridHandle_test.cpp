// Grid holders and handles: creating, allocating, sharing and releasing, freeData of dense and
// sparse holders (the in-memory volgate records each delete), failures, and no leaked blocks.
#include "volume/GridHandle.h"

#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <cfloat>
#include <cstring>

#include "MemoryVolgate.h"

using LumoUtils::Color;

namespace {

// Fixture run once for each type in HandleTypes. The handles of a test body are destroyed before
// TearDown, so its comparison with the block count noted in SetUp also covers what their
// destructors give back.
template <class Handle>
class GridHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memvolgate::install();
    memvolgate::clearDeletes();
    blocks = lumostub::liveBlocks();
  }
  void TearDown() override {
    // Reset here as well as in the tests: a failed ASSERT leaves the test body early, and an
    // allocation failure still armed would then hit the next test.
    lumostub::resetAllocationHooks();
    EXPECT_EQ(lumostub::liveBlocks(), blocks) << "leaked cell storage";
    memvolgate::uninstall();
  }
  int64_t blocks = 0;
};

typedef ::testing::Types<FloatGridHandle, ColorGridHandle> HandleTypes;
TYPED_TEST_SUITE(GridHandleTest, HandleTypes);

// Handle cannot be deduced from an empty argument list, so callers must name it. The default-built
// argument carries the type of the handle's min, which lets one helper serve floats and colours.
template <class Handle>
auto noMin() {
  return gridNoRangeMin(decltype(Handle::min)());
}
template <class Handle>
auto noMax() {
  return gridNoRangeMax(decltype(Handle::max)());
}
// Exact comparison is enough because the values compared were copied or reset, never computed.
bool same(float a, float b) { return a == b; }
bool same(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Makes h a sparse handle on slot `slot` of grid, as the loader import does.
template <class Handle>
void makeSparse(Handle& h, void* grid, int32_t slot) {
  ASSERT_TRUE(h.create());
  // create leaves refCount and present at 0, so this handle has to be counted by hand. With 1
  // here, a copy raises the count to 2 and the last of the two releases frees the holder.
  h.holder->refCount = 1;
  h.holder->kind = 1;
  h.holder->sparseGrid = grid;
  h.holder->sparseSlot = slot;
  h.holder->size[0] = h.holder->size[1] = h.holder->size[2] = 4;
  h.present = 1;
}

}  // namespace

TYPED_TEST(GridHandleTest, EmptyHandleAndFreshHolder) {
  TypeParam h;
  EXPECT_EQ(h.holder, nullptr);
  EXPECT_EQ(h.present, 0);
  EXPECT_TRUE(same(h.min, noMin<TypeParam>()));
  EXPECT_TRUE(same(h.max, noMax<TypeParam>()));

  ASSERT_TRUE(h.create());
  auto* holder = h.holder;
  EXPECT_EQ(holder->kind, 0);
  EXPECT_EQ(holder->refCount, 0);
  EXPECT_EQ(holder->values.count, 0);
  EXPECT_EQ(holder->values.items, nullptr);
  EXPECT_EQ(holder->sparseGrid, nullptr);
  EXPECT_EQ(holder->sparseSlot, 0);
  // The OR of the three sizes is 0 only when each of them is 0.
  EXPECT_EQ(holder->size[0] | holder->size[1] | holder->size[2], 0);
  EXPECT_TRUE(same(holder->min, noMin<TypeParam>()));
  EXPECT_TRUE(same(holder->max, noMax<TypeParam>()));
  EXPECT_EQ(h.present, 0);
  // Released by its only handle although nobody counted it (no leak under ASan).
}

// A holder made by create and filled by its user without counting itself still goes with its
// one handle; create on a handle that holds a grid gives that grid up first.
TYPED_TEST(GridHandleTest, CreatedHoldersAreFreedByTheirHandle) {
  TypeParam h;
  ASSERT_TRUE(h.create());
  // The holder now owns storage for 10 cells while its refCount is still 0. release must free
  // both, and the block count in TearDown would show cells left behind.
  ASSERT_TRUE(h.holder->values.setSize(10, nullptr, true));
  h.release();
  const int32_t size[3] = {4, 4, 4};
  ASSERT_TRUE(h.allocate(size));
  ASSERT_TRUE(h.create());
  EXPECT_EQ(h.holder->values.count, 0);
  EXPECT_EQ(h.present, 0);
}

TYPED_TEST(GridHandleTest, AllocateGivesAZeroFilledGridOfTheSize) {
  const int32_t size[3] = {5, 4, 3};
  {
    // Dirties 60 cells and frees them before h allocates the same size. If the allocator hands
    // that memory back, cells that were not cleared show up as 0x7f bytes.
    TypeParam dirty;
    ASSERT_TRUE(dirty.allocate(size));
    auto* cells = dirty.holder->values.items;
    for (int64_t i = 0; i < 60; ++i) std::memset(&cells[i], 0x7f, sizeof(cells[i]));
  }
  TypeParam h;
  ASSERT_TRUE(h.allocate(size));
  EXPECT_EQ(h.present, 1);
  EXPECT_EQ(h.holder->refCount, 1);
  EXPECT_EQ(h.holder->kind, 0);
  EXPECT_EQ(h.holder->size[0], 5);
  EXPECT_EQ(h.holder->size[2], 3);
  ASSERT_EQ(h.holder->values.count, 60);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(h.holder->values.items);
  // Checking bytes rather than values works for floats and colours alike.
  for (size_t i = 0; i < 60 * sizeof(*h.holder->values.items); ++i) ASSERT_EQ(bytes[i], 0);

  // A zero axis is a success, not a failure: 0 * 5 * 5 gives 0 cells, and the channel still counts
  // as present. The 60-cell grid h held before is given up.
  const int32_t none[3] = {0, 5, 5};
  ASSERT_TRUE(h.allocate(none));
  EXPECT_EQ(h.present, 1);
  EXPECT_EQ(h.holder->values.count, 0);
}

TYPED_TEST(GridHandleTest, SharingCountsAndTheLastReleaseFrees) {
  const int32_t size[3] = {4, 4, 4};
  TypeParam a, b;
  ASSERT_TRUE(a.allocate(size));
  // Set before the assignment, so that b.min shows the handle's own range is copied along with the
  // shared holder.
  a.min = decltype(a.min)(1.0f);
  b = a;
  EXPECT_EQ(b.holder, a.holder);
  EXPECT_EQ(a.holder->refCount, 2);
  EXPECT_EQ(b.present, 1);
  EXPECT_TRUE(same(b.min, a.min));
  {
    TypeParam c(b);  // a copy shares as well
    EXPECT_EQ(a.holder->refCount, 3);
  }
  EXPECT_EQ(a.holder->refCount, 2);
  // Only a's share goes: its holder pointer, present and range are reset, while the count falls
  // from 2 to 1 and the cells stay for b.
  a.release();
  EXPECT_EQ(a.holder, nullptr);
  EXPECT_EQ(a.present, 0);
  EXPECT_TRUE(same(a.min, noMin<TypeParam>()));
  EXPECT_EQ(b.holder->refCount, 1);
  EXPECT_NE(b.holder->values.items, nullptr);
  b.release();
  b.release();  // harmless
  EXPECT_EQ(b.holder, nullptr);
}

TYPED_TEST(GridHandleTest, AssigningTheSameHolderChangesNothing) {
  const int32_t size[3] = {2, 2, 2};
  TypeParam a, b;
  ASSERT_TRUE(a.allocate(size));
  b = a;
  // b now differs from a in min and present although both point to one holder. The assignment must
  // notice the equal holders and copy nothing, so a keeps its own range and present.
  b.min = decltype(b.min)(-3.0f);
  b.present = 0;
  a = b;
  EXPECT_EQ(a.holder->refCount, 2);
  EXPECT_TRUE(same(a.min, noMin<TypeParam>()));
  EXPECT_EQ(a.present, 1);
  TypeParam& self = a;
  a = self;
  EXPECT_EQ(a.holder->refCount, 2);
}

TYPED_TEST(GridHandleTest, AssigningAnEmptyHandleReleases) {
  const int32_t size[3] = {2, 2, 2};
  TypeParam a, empty;
  ASSERT_TRUE(a.allocate(size));
  a = empty;
  EXPECT_EQ(a.holder, nullptr);
  EXPECT_EQ(a.present, 0);
}

TYPED_TEST(GridHandleTest, FreeDataOfADenseHolderKeepsTheHolder) {
  const int32_t size[3] = {3, 3, 3};
  TypeParam h;
  ASSERT_TRUE(h.allocate(size));
  h.holder->min = decltype(h.min)(0.5f);
  // Cells and range are reset, but size, refCount and kind stay. Afterwards size still says 3 per
  // axis while values.count is 0, so size alone does not tell whether there are cells to read.
  h.holder->freeData();
  EXPECT_EQ(h.holder->values.count, 0);
  EXPECT_EQ(h.holder->values.max, 0);
  EXPECT_EQ(h.holder->values.items, nullptr);
  EXPECT_TRUE(same(h.holder->min, noMin<TypeParam>()));
  EXPECT_TRUE(same(h.holder->max, noMax<TypeParam>()));
  EXPECT_EQ(h.holder->size[1], 3);
  EXPECT_EQ(h.holder->refCount, 1);
  EXPECT_EQ(h.holder->kind, 0);
}

TYPED_TEST(GridHandleTest, SparseDataAreDeletedInTheLibraryOnce) {
  void* grid = memvolgate::createGrid(4, 4, 4, 2);
  {
    TypeParam a, b, c;
    // a and c get separate holders on two slots of one grid. Slot 1 is deleted with b's release,
    // the last of its holder, and slot 0 by c's freeData; the grid stays live until both are gone.
    makeSparse(a, grid, 1);
    makeSparse(c, grid, 0);
    b = a;
    a.release();
    EXPECT_TRUE(memvolgate::deletes().empty());
    b.release();
    ASSERT_EQ(memvolgate::deletes().size(), 1u);
    EXPECT_EQ(memvolgate::deletes()[0].grid, grid);
    EXPECT_EQ(memvolgate::deletes()[0].slot, 1);
    EXPECT_EQ(memvolgate::liveGrids(), 1);

    // freeData keeps the holder and forgets the grid; a second freeData deletes nothing.
    c.holder->freeData();
    ASSERT_EQ(memvolgate::deletes().size(), 2u);
    EXPECT_EQ(memvolgate::deletes()[1].slot, 0);
    EXPECT_EQ(c.holder->sparseGrid, nullptr);
    EXPECT_EQ(c.holder->sparseSlot, 0);
    EXPECT_EQ(c.holder->kind, 1);
    EXPECT_EQ(memvolgate::liveGrids(), 0);
    c.holder->freeData();
  }
  // Checked outside the block so that c's destructor has run too: with sparseGrid already null it
  // must not record a third delete.
  EXPECT_EQ(memvolgate::deletes().size(), 2u);
}

TYPED_TEST(GridHandleTest, FailedAllocationLeavesTheChannelAbsent) {
  const int32_t size[3] = {8, 8, 8};
  TypeParam h;
  // The holder exists afterwards, so the allocation that fails is the one for the cells. The
  // handle keeps a counted holder with 0 cells, and present stays 0.
  lumostub::failNthAllocation(1);
  EXPECT_FALSE(h.allocate(size));
  EXPECT_EQ(h.present, 0);
  ASSERT_NE(h.holder, nullptr);
  EXPECT_EQ(h.holder->refCount, 1);
  EXPECT_EQ(h.holder->values.count, 0);
  lumostub::resetAllocationHooks();

  // -2 * -2 * 4 is 16, so a check of the product alone would accept the negative size. INT32_MAX
  // cubed is about 9.9e27, far beyond 64 bits.
  const int32_t negative[3] = {-2, -2, 4}, huge[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  EXPECT_FALSE(h.allocate(negative));
  EXPECT_EQ(h.present, 0);
  EXPECT_FALSE(h.allocate(huge));
  EXPECT_EQ(h.present, 0);
  EXPECT_EQ(h.holder->values.items, nullptr);
}

// There is no holder to give up here, yet release must still reset a range that was set on the
// bare handle.
TYPED_TEST(GridHandleTest, ReleasingAnEmptyHandleResetsItsRange) {
  TypeParam h;
  h.min = decltype(h.min)(1.0f);
  h.max = decltype(h.max)(2.0f);
  h.release();
  EXPECT_TRUE(same(h.min, noMin<TypeParam>()));
  EXPECT_TRUE(same(h.max, noMax<TypeParam>()));
}
