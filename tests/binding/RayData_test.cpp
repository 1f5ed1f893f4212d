// The ray-record lists: growth, the lookup by slot, thread, depth and key, storing, allocation
// failures and the copies of an illuminator's light-select colours.
#include <gtest/gtest.h>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/lumalloc.h>

#include "BindingHelpers.h"
#include "VolumeRenderBegin.h"
#include "lumo/RayData.h"

namespace {

using bindtest::StubContext;
using bindtest::TestLumoShader;
using List = VolumeShaderLumo::RayDataList;
using RayData = VolumeShaderLumo::RayData;

// Owns one list for a test. The destructor also runs when an ASSERT leaves the test early, so the
// block counts taken around a guard still balance.
struct ListGuard {
  List* list = List::create();
  ~ListGuard() { List::destroy(list); }
};

// Counts the colour arrays it hands out.
struct CountingAllocator : LumoUtils::LightingResultsAllocator {
  // Arrays handed out minus arrays given back. It has to return to zero once every record that
  // holds colours is gone.
  int live = 0;
  LumoUtils::simd::Color3f* newLightingResults() override {
    ++live;
    // One colour for each bit of the 64-bit select mask, so channel 63 is still in range. The
    // trailing parentheses value-initialise the array.
    return new LumoUtils::simd::Color3f[64]();
  }
  void freeLightingResults(LumoUtils::simd::Color3f* r) override {
    --live;
    delete[] r;
  }
};

}  // namespace

// Each row makes a list with an exact starting capacity, then resizes it once under the row's
// step. A negative step doubles the capacity until n fits. With a positive step the expected
// capacity is the next multiple strictly above n: for step 4, n = 5 gives 8 and n = 8 gives 12.
TEST(RayDataList, GrowthFollowsStepDoublingOrExactSize) {
  const struct {
    int start;  // capacity made exactly before the resize
    int step;
    int n;
    bool exact;
    int capacity;
  } cases[] = {
      {0, -1, 3, false, 3},    // nothing to double
      {3, -1, 4, false, 6},    // doubled once
      {3, -1, 13, false, 24},  // 6, 12, 24
      {0, 4, 5, false, 8},     // 5 + 4 - 1
      {0, 4, 8, false, 12},    // a multiple still gains a step
      {0, 1, 7, false, 8},
      {3, 4, 5, true, 5},      // exact wins
      {8, -1, 5, false, 8},    // room enough: only the count
      {0, -1, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.step << " " << c.n << " " << c.exact);
    ListGuard g;
    ASSERT_NE(g.list, nullptr);
    if (c.start) {
      // An exact resize sets the capacity to the start value itself. The step under test is set
      // only afterwards, so it cannot influence this first allocation.
      ASSERT_TRUE(g.list->resize(c.start, true));
    }
    g.list->step = c.step;
    ASSERT_TRUE(g.list->resize(c.n, c.exact));
    EXPECT_EQ(g.list->count, c.n);
    EXPECT_EQ(g.list->capacity, c.capacity);
  }
}

TEST(RayDataList, GrowingKeepsOldEntriesAndGivesNewOnesKeyZero) {
  ListGuard g;
  ASSERT_TRUE(g.list->resize(3, true));
  // The three fields get different values per entry, so a swapped, shifted or partly copied entry
  // shows up. Growth copies the numbers without computing on them, which is why exact comparison
  // is right below.
  for (int i = 0; i < 3; ++i) {
    g.list->entries[i].key = 10 + i;
    g.list->entries[i].data.march.t = float(i) + 0.5f;
    g.list->entries[i].data.exitDistance = 100.0 + i;
  }
  ASSERT_TRUE(g.list->resize(7, false));
  // Doubling from 3 gives 6, which is too small for 7, and then 12.
  EXPECT_EQ(g.list->capacity, 12);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g.list->entries[i].key, 10 + i);
    EXPECT_EQ(g.list->entries[i].data.march.t, float(i) + 0.5f);
    EXPECT_EQ(g.list->entries[i].data.exitDistance, 100.0 + i);
  }
  // The loop runs to the capacity of 12, not the count of 7. Spare entries must be constructed as
  // well, because a later resize within the capacity only changes the count and exposes them as
  // they are.
  for (int i = 3; i < 12; ++i) {
    EXPECT_EQ(g.list->entries[i].key, 0);
    EXPECT_EQ(g.list->entries[i].data.march.flags, 0u);
    EXPECT_EQ(g.list->entries[i].data.march.restartCount, 0);
    // The illuminator's default seed is 7, so this tells a constructed entry from memory that was
    // merely zeroed.
    EXPECT_EQ(g.list->entries[i].data.illuminator.seed, 7u);
    EXPECT_EQ(g.list->entries[i].data.illuminator.context, nullptr);
  }
}

TEST(RayDataList, AFailedGrowthKeepsTheOldEntriesAndCount) {
  // Taken before the guard exists and compared after its scope closes, so the list and its entry
  // array must both have been released, failed resizes included.
  const int64_t before = lumostub::liveBlocks();
  {
    ListGuard g;
    ASSERT_TRUE(g.list->resize(2, true));
    g.list->entries[1].key = 42;
    // Kept to prove that the failed growth leaves the same array in place, not an equal copy of
    // it.
    VolumeShaderLumo::RayDataEntry* entries = g.list->entries;
    // Makes the next allocation fail. Going from 2 to 9 entries needs a new array, so the resize
    // meets the failure. The hook is reset straight after, before anything else allocates.
    lumostub::failNthAllocation(1);
    EXPECT_FALSE(g.list->resize(9, false));
    lumostub::resetAllocationHooks();
    EXPECT_EQ(g.list->count, 2);
    EXPECT_EQ(g.list->capacity, 2);
    EXPECT_EQ(g.list->entries, entries);
    EXPECT_EQ(g.list->entries[1].key, 42);
    lumostub::setAllocationCap(1 << 20);
    EXPECT_FALSE(g.list->resize(1 << 20, true)) << "beyond the allocator's cap";
    // A negative count is refused even with exact set, and the old count of 2 stays.
    EXPECT_FALSE(g.list->resize(-1, true));
    lumostub::resetAllocationHooks();
    EXPECT_EQ(g.list->count, 2);
  }
  EXPECT_EQ(lumostub::liveBlocks(), before);
}

TEST(RayDataLookup, DepthKeyThreadAndSlotSelectTheRecord) {
  TestLumoShader sh;
  ASSERT_TRUE(host::beginVolumeRender(sh, nullptr, 2));
  RayData rec, out;
  rec.march.t = 3.5f;
  // The arguments are thread, depth, key and slot index. This record therefore goes to slot 9,
  // into the list of thread 1, at entry 3.
  StubContext stored(1, 3, 500, 9);
  VolumeShaderLumo::storeRayData(sh.rayData[9], stored, rec);
  const List* list = sh.rayData[9].lists[1];
  // The depth is the index into the list, so a store at depth 3 grows the count to 4. The entries
  // passed over keep key 0, which marks them as never stored.
  ASSERT_EQ(list->count, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->entries[i].key, 0);
  EXPECT_EQ(list->entries[3].key, 500);
  EXPECT_EQ(sh.rayData[9].lists[0]->count, 0) << "another thread's list";

  // A lookup succeeds when the thread has a list, the depth lies within its count, and the
  // context's key is 0 or equals the entry's key. The wildcard works one way only: key 0 in the
  // context accepts entry 1, but key 500 does not match that entry's key 0.
  const struct {
    const char* what;
    int thread, depth;
    uint32_t key;
    bool found;
  } cases[] = {
      {"same key", 1, 3, 500, true},     {"key 0 takes any", 1, 3, 0, true},
      {"other key", 1, 3, 501, false},   {"depth beyond count", 1, 4, 500, false},
      {"shallower, key 0 entry", 1, 1, 0, true}, {"shallower, keyed", 1, 1, 500, false},
      {"negative depth", 1, -1, 0, false}, {"other thread", 0, 3, 500, false},
      {"thread beyond the lists", 2, 3, 500, false}, {"negative thread", -1, 3, 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubContext ctx(c.thread, c.depth, c.key, 9);
    // Overwrites the 3.5 left by an earlier row, so a lookup that reports success without filling
    // the record is noticed.
    out.march.t = -1;
    EXPECT_EQ(VolumeShaderLumo::findRayData(sh.rayData[9], ctx, out), c.found);
    // The row at depth 1 finds an entry that was never stored, so the stored distance can be
    // expected at depth 3 only.
    if (c.found && c.depth == 3) {
      EXPECT_EQ(out.march.t, 3.5f);
    }
  }
  StubContext noThread(1, 3, 500, 9);
  // Without thread data no list can be chosen: the lookup must answer false and the store must
  // simply return.
  noThread.threadData = nullptr;
  EXPECT_FALSE(VolumeShaderLumo::findRayData(sh.rayData[9], noThread, out));
  VolumeShaderLumo::storeRayData(sh.rayData[9], noThread, rec);

  // Out-of-range 64-way indices name no slot; a slot without lists stores nothing.
  for (int index : {-1, 64, 1000}) {
    StubContext ctx(1, 3, 500, index);
    EXPECT_EQ(sh.rayDataSlot(ctx), nullptr) << index;
  }
  // 63 is the last valid slot index, the neighbour of the rejected 64.
  StubContext ctx(1, 3, 500, 63);
  EXPECT_EQ(sh.rayDataSlot(ctx), &sh.rayData[63]);
  // Ending the render takes the lists away, so the same context that found its record before now
  // finds nothing, even after another store.
  host::endVolumeRender(sh);
  VolumeShaderLumo::storeRayData(sh.rayData[9], stored, rec);
  EXPECT_FALSE(VolumeShaderLumo::findRayData(sh.rayData[9], stored, out));
  // A list for thread 2 only exists with three threads.
  StubContext beyond(2, 0, 1, 0);
  ASSERT_TRUE(host::beginVolumeRender(sh, nullptr, 2));
  VolumeShaderLumo::storeRayData(sh.rayData[0], beyond, rec);
  EXPECT_FALSE(VolumeShaderLumo::findRayData(sh.rayData[0], beyond, out));
  host::endVolumeRender(sh);
}

TEST(RayDataLookup, AStoreThatCannotGrowIsSkipped) {
  TestLumoShader sh;
  ASSERT_TRUE(host::beginVolumeRender(sh, nullptr, 1));
  const int64_t before = lumostub::liveBlocks();
  RayData rec, out;
  // The shallow record needs one entry and the deep one needs seven, so only the second store has
  // to grow the list again.
  StubContext shallow(0, 0, 5, 0), deep(0, 6, 5, 0);
  VolumeShaderLumo::storeRayData(sh.rayData[0], shallow, rec);
  lumostub::failNthAllocation(1);
  VolumeShaderLumo::storeRayData(sh.rayData[0], deep, rec);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(sh.rayData[0].lists[0]->count, 1);
  EXPECT_TRUE(VolumeShaderLumo::findRayData(sh.rayData[0], shallow, out));
  EXPECT_FALSE(VolumeShaderLumo::findRayData(sh.rayData[0], deep, out));
  host::endVolumeRender(sh);
  // The count was taken while the render's lists were already allocated, so ending the render must
  // bring it below that value, not just back to it.
  EXPECT_LT(lumostub::liveBlocks(), before);
}

TEST(RayDataCopies, EachCopyOwnsItsLightSelectColours) {
  // Declared outside the inner scope because the records give their arrays back through this
  // allocator when they are destroyed.
  CountingAllocator alloc;
  {
    TestLumoShader sh;
    ASSERT_TRUE(host::beginVolumeRender(sh, nullptr, 1));
    RayData rec;
    rec.illuminator.ownSelect.allocator = &alloc;
    rec.illuminator.cacheSelect.allocator = &alloc;
    ASSERT_TRUE(rec.illuminator.ownSelect.add(3, LumoUtils::simd::Color3f(1, 2, 3, 0)));
    ASSERT_TRUE(rec.illuminator.cacheSelect.add(63, LumoUtils::simd::Color3f(4, 5, 6, 0)));
    rec.illuminator.cacheSelectValid = 1;
    StubContext ctx(0, 1, 8, 2);
    VolumeShaderLumo::storeRayData(sh.rayData[2], ctx, rec);
    VolumeShaderLumo::storeRayData(sh.rayData[2], ctx, rec);  // assignment over a stored copy
    RayData out;
    ASSERT_TRUE(VolumeShaderLumo::findRayData(sh.rayData[2], ctx, out));
    // Three records are alive, the original, the stored one and the one read back, each with two
    // arrays. The second store must release or reuse the arrays of the first; leaking them would
    // give 8.
    EXPECT_EQ(alloc.live, 6);
    const VolumeShaderLumo::IlluminatorLumo& il = out.illuminator;
    EXPECT_NE(il.ownSelect.colors, rec.illuminator.ownSelect.colors);
    // The mask bit number is the channel number, and the colour sits at that same index.
    EXPECT_EQ(il.ownSelect.mask, 1ull << 3);
    EXPECT_EQ(il.ownSelect.colors[3].g, 2);
    EXPECT_EQ(il.cacheSelect.mask, 1ull << 63);
    EXPECT_EQ(il.cacheSelect.colors[63].b, 6);
    EXPECT_EQ(il.cacheSelectValid, 1);
    host::endVolumeRender(sh);
    // The stored record's two arrays went with the lists; the original and the read-back copy
    // still hold two each.
    EXPECT_EQ(alloc.live, 4);
  }
  EXPECT_EQ(alloc.live, 0);
}

TEST(RayDataCopies, ARecordStartsWithADefaultIlluminatorAndShadeData) {
  const RayData rec;
  const VolumeShaderLumo::IlluminatorLumo& il = rec.illuminator;
  EXPECT_EQ(rec.march.flags, 0u);
  EXPECT_EQ(rec.march.restartCount, 0);
  EXPECT_EQ(rec.exitDistance, 0.0);
  EXPECT_EQ(il.seed, 7u);
  EXPECT_EQ(il.rayWeight.r, 1.0f);
  EXPECT_EQ(il.screenX, -1.0f);
  EXPECT_EQ(il.screenY, -1.0f);
  EXPECT_EQ(il.timeScale, 1.0f);
  EXPECT_EQ(il.context, nullptr);
  EXPECT_EQ(il.childContext, nullptr);
  EXPECT_EQ(il.normalChannel, -1);
  EXPECT_EQ(il.depthChannel, -1);
  EXPECT_EQ(il.shaderChannel, -1);
  EXPECT_EQ(il.childResultShared + il.cacheSelectValid + il.keepChildContext, 0);
  for (const LumoUtils::LightingResult* s : {&il.cacheSelect, &il.ownSelect}) {
    EXPECT_EQ(s->mask, 0u);
    // All 64 channels start enabled, while the mask of channels that hold a colour starts empty.
    EXPECT_EQ(s->enabled, ~0ull);
    EXPECT_EQ(s->colors, nullptr);
  }
  EXPECT_EQ(il.enclosingVolumes.count, 0);
  EXPECT_EQ(il.enclosingVolumes.growDiv, 4);
  EXPECT_EQ(il.shadeData.parentShadeData, nullptr);
  EXPECT_EQ(il.shadeData.lightListCount, -1);
  EXPECT_EQ(il.shadeData.lightList, nullptr);
  // A copied record's shade data answers for itself, not for the original.
  RayData copy(rec);
  LumoUtils::LumoShadeData& data = copy.illuminator.shadeData;
  // The returned part must name the copy's shade data as its owner. If copying carried over the
  // original's owner pointer, the part would lead back to a record that may already be destroyed.
  PluginInterface* part = data.newInterface(LumoUtils::kIdDefaultShadeData);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->getOwner(), static_cast<PluginBase*>(&data));
  EXPECT_EQ(static_cast<LumoUtils::LightListInterface&>(copy.illuminator.shadeData).getOwner(),
            static_cast<PluginBase*>(&data));
}
