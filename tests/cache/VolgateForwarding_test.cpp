// The sparse-grid forwarding functions: arguments reach the bound entry point unchanged,
// results come back, and an unbound volgate gives the documented neutral answers.
#include "cache/VolgateForwarding.h"
#include <gtest/gtest.h>
#include <cfloat>
#include "cache/LoaderBindings.h"

namespace {

// What the stand-in entry points last received.
struct Seen {
  // The defaults are values the tests do not pass on purpose, such as a null pointer or slot -1,
  // so a field that no stub has written since the reset fails its check.
  void* grid = nullptr;
  int32_t slot = -1;
  int64_t index = -1;
  float value = 0;
  const int32_t* cell = nullptr;
  const float* weights = nullptr;
  float param = 0;
  void* iterator = nullptr;
  int32_t part = -1, partCount = -1;
  int calls = 0;
};
// Shared by all the stubs and reset in SetUp, not between calls: a field keeps its value from an
// earlier call until another stub overwrites it.
Seen seen;

// These addresses are only compared, never dereferenced.
void* const kGrid = reinterpret_cast<void*>(0x1234);
void* const kIter = reinterpret_cast<void*>(0x5678);

// Records what the stubs taking a grid and slot have in common; the iterator stubs count their own
// calls.
void note(void* grid, int32_t slot) {
  seen.grid = grid;
  seen.slot = slot;
  ++seen.calls;
}

void stubMinMax(void* g, int32_t s, float* mn, float* mx) { note(g, s), *mn = -2, *mx = 3; }
// The comma expression records first and yields its last operand. The reading and summing stubs
// return different numbers (7.5, 11, 13), so a call routed to the wrong one shows.
float stubRead(void* g, int32_t s, int64_t i) { return note(g, s), seen.index = i, 7.5f; }
void stubWrite(void* g, int32_t s, int64_t i, float v) {
  note(g, s), seen.index = i, seen.value = v;
}
float stubSum2(void* g, int32_t s, const int32_t* c, const float* w) {
  return note(g, s), seen.cell = c, seen.weights = w, 11.0f;
}
float stubSum3(void* g, int32_t s, const int32_t* c, const float* w, float p) {
  return note(g, s), seen.cell = c, seen.weights = w, seen.param = p, 13.0f;
}
// Writes 1 and 2 where stubCube3 writes 4 and 5, so swapping the two cube bindings would fail the
// test.
void stubCube2(void* g, int32_t s, const int32_t* c, float* mn, float* mx) {
  note(g, s), seen.cell = c, *mn = 1, *mx = 2;
}
void stubCube3(void* g, int32_t s, const int32_t* c, float* mn, float* mx) {
  note(g, s), seen.cell = c, *mn = 4, *mx = 5;
}
void* stubPrep(void* g, int32_t s, int32_t part, int32_t count) {
  return note(g, s), seen.part = part, seen.partCount = count, kIter;
}
int stubStep(void* it, int32_t* cell, float* v) {
  seen.iterator = it, ++seen.calls;
  cell[0] = 1, cell[1] = 2, cell[2] = 3, *v = 0.25f;
  return 1;
}
void stubNext(void* it, float v) { seen.iterator = it, seen.value = v, ++seen.calls; }
void stubEnd(void* it) { seen.iterator = it, ++seen.calls; }
void stubDelete(void* g, int32_t s) { note(g, s); }

class VolgateForwarding : public ::testing::Test {
 protected:
  // The bound table outlives a single test, so it is copied here and put back in TearDown;
  // otherwise later tests would call these stubs.
  void SetUp() override {
    saved_ = CacheIO::boundVolgate();
    seen = Seen();
  }
  void TearDown() override { CacheIO::boundVolgate() = saved_; }
  // Called by the test rather than by SetUp, because the unbound test needs a table without stubs.
  static void bindStubs() {
    CacheIO::VolgateEntryPoints& v = CacheIO::boundVolgate();
    v.ReadVDBminMax = stubMinMax;
    v.ReadVDBvoxel = stubRead;
    v.WriteVDBvoxel = stubWrite;
    v.SumVDBcube2x2 = stubSum2;
    v.SumVDBcube3x3 = stubSum3;
    v.MinMaxVDBcube2x2 = stubCube2;
    v.MinMaxVDBcube3x3 = stubCube3;
    v.ForEachVDBvoxelPrep = stubPrep;
    v.ForEachVDBvoxelStep = stubStep;
    v.ForEachVDBvoxelNext = stubNext;
    v.ForEachVDBvoxelEnd = stubEnd;
    v.DeleteVDBgridData = stubDelete;
  }
  CacheIO::VolgateEntryPoints saved_;
};

TEST_F(VolgateForwarding, PassesArgumentsAndResultsThrough) {
  bindStubs();
  // Needs more than 32 bits: cut to 32 bits it would become 5, and the index check would fail.
  const int64_t bigIndex = (int64_t(1) << 40) + 5;
  const int32_t cell[3] = {4, 5, 6};
  const float w8[8] = {};
  const float w27[27] = {};
  float mn = 0, mx = 0;

  ReadVDBminMax(kGrid, 3, &mn, &mx);
  EXPECT_EQ(seen.grid, kGrid);
  EXPECT_EQ(seen.slot, 3);
  EXPECT_EQ(mn, -2.0f);
  EXPECT_EQ(mx, 3.0f);

  EXPECT_EQ(ReadVDBvoxel(kGrid, 4, bigIndex), 7.5f);
  EXPECT_EQ(seen.slot, 4);
  EXPECT_EQ(seen.index, bigIndex);

  // Index and slot differ from those of the read above, whose values are still in seen.
  WriteVDBvoxel(kGrid, 5, bigIndex + 1, -0.5f);
  EXPECT_EQ(seen.slot, 5);
  EXPECT_EQ(seen.index, bigIndex + 1);
  EXPECT_EQ(seen.value, -0.5f);

  EXPECT_EQ(SumVDBcube2x2(kGrid, 6, cell, w8), 11.0f);
  EXPECT_EQ(seen.slot, 6);
  // Compares addresses, not contents: the caller's own array must arrive, not a copy.
  EXPECT_EQ(seen.cell, cell);
  EXPECT_EQ(seen.weights, w8);

  EXPECT_EQ(SumVDBcube3x3(kGrid, 7, cell, w27, 0.75f), 13.0f);
  EXPECT_EQ(seen.slot, 7);
  EXPECT_EQ(seen.weights, w27);
  EXPECT_EQ(seen.param, 0.75f);

  MinMaxVDBcube2x2(kGrid, 8, cell, &mn, &mx);
  EXPECT_EQ(seen.slot, 8);
  EXPECT_EQ(seen.cell, cell);
  EXPECT_EQ(mn, 1.0f);
  EXPECT_EQ(mx, 2.0f);
  MinMaxVDBcube3x3(kGrid, 9, cell, &mn, &mx);
  EXPECT_EQ(seen.slot, 9);
  EXPECT_EQ(mn, 4.0f);
  EXPECT_EQ(mx, 5.0f);

  EXPECT_EQ(ForEachVDBvoxelPrep(kGrid, 10, 2, 8), kIter);
  EXPECT_EQ(seen.slot, 10);
  EXPECT_EQ(seen.part, 2);
  EXPECT_EQ(seen.partCount, 8);
  int32_t at[3] = {0, 0, 0};
  float v = 0;
  EXPECT_EQ(ForEachVDBvoxelStep(kIter, at, &v), 1);
  EXPECT_EQ(at[2], 3);
  EXPECT_EQ(v, 0.25f);
  // Step has already stored kIter, so the field is cleared to prove that Next passes the iterator
  // itself.
  seen.iterator = nullptr;
  ForEachVDBvoxelNext(kIter, 9.0f);
  EXPECT_EQ(seen.iterator, kIter);
  EXPECT_EQ(seen.value, 9.0f);
  seen.iterator = nullptr;
  ForEachVDBvoxelEnd(kIter);
  EXPECT_EQ(seen.iterator, kIter);

  DeleteVDBgridData(kGrid, 11);
  EXPECT_EQ(seen.slot, 11);
  // One min-max, one read, one write, two sums, two cube ranges, four iterator calls and one
  // delete make 12, so each forward reached its stub exactly once.
  EXPECT_EQ(seen.calls, 12);
}

TEST_F(VolgateForwarding, UnboundGivesNeutralAnswers) {
  // A default table replaces whatever was bound; TearDown restores the saved one.
  CacheIO::boundVolgate() = CacheIO::VolgateEntryPoints();
  const int32_t cell[3] = {0, 0, 0};
  const float w27[27] = {};
  float mn = 0, mx = 0;
  ReadVDBminMax(kGrid, 0, &mn, &mx);
  // Minimum above maximum marks an empty range.
  EXPECT_GT(mn, mx);
  EXPECT_EQ(mn, FLT_MAX);
  EXPECT_EQ(ReadVDBvoxel(kGrid, 0, 0), 0.0f);
  EXPECT_EQ(SumVDBcube2x2(kGrid, 0, cell, w27), 0.0f);
  EXPECT_EQ(SumVDBcube3x3(kGrid, 0, cell, w27, 0), 0.0f);
  // Without this reset the inverted range left by ReadVDBminMax would satisfy the check below even
  // if the call wrote nothing.
  mn = mx = 0;
  MinMaxVDBcube3x3(kGrid, 0, cell, &mn, &mx);
  EXPECT_GT(mn, mx);
  EXPECT_EQ(ForEachVDBvoxelPrep(kGrid, 0, 0, 1), nullptr);
  int32_t at[3];
  float v;
  // Only the return value is checked, so the cell and value may stay uninitialised. Zero means no
  // voxel was delivered, which ends a loop over a null iterator.
  EXPECT_EQ(ForEachVDBvoxelStep(nullptr, at, &v), 0);
  WriteVDBvoxel(kGrid, 0, 0, 1.0f);  // must not crash
  ForEachVDBvoxelNext(nullptr, 0);
  ForEachVDBvoxelEnd(nullptr);
  DeleteVDBgridData(kGrid, 0);
  // SetUp cleared the count, so zero shows that no stub was reached.
  EXPECT_EQ(seen.calls, 0);
}

}  // namespace
