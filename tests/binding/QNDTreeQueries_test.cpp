// The volume instance tree's ray queries: the list queries against brute force, the caps and
// orders of many crossings, the listener's calls, the loops that must end, storage, failures
// and the atmospheric context over the tree.
#include <gtest/gtest.h>

#include <set>

#include <lumo/QNDTreeAtmosphericContext.h>
#include <lumo/Shadeable.h>
#include <lumo/lumalloc.h>

#include <RecordingTreeListener.h>

#include "QNDTreeQueriesHelpers.h"

using namespace qndtest;

namespace {

// A fixed seed keeps runs repeatable, but the generator is shared: a test that draws points
// changes what later tests draw, so running one test alone with a filter gives it other rays than
// a full run.
std::mt19937 rng(7);

// Draws from the cube of half side r, not from a sphere. The three draws are constructor
// arguments, whose order of evaluation C++ leaves open, so compilers may hand the numbers to
// different axes.
Vector randomPoint(float r) {
  std::uniform_real_distribution<float> u(-r, r);
  return Vector(u(rng), u(rng), u(rng));
}

// n unit-cell instances of 1 cell along x at x = 2i.
std::vector<Instance> line(int n, float y = 0.0f) {
  // Box i spans x from 2i to 2i + 1, with a gap of 1 before the next. A ray from x = -1 along +x
  // therefore enters box i at t = 1 + 2i and leaves it at 2 + 2i, the numbers the sorted checks
  // below rely on.
  std::vector<Instance> out;
  for (int i = 0; i < n; ++i) out.push_back(makeInstance(Vector(2.0f * i, y, 0), 1, 1.0f));
  return out;
}

// Returns an unbuilt tree that the caller must own; the first query or ensureBuilt() builds it,
// which is why the level limit can still be set here. Query entries hand back the instances' own
// shader pointers, so the vector has to outlive their use. Levels of -1 bring the limit of 128
// returned entries.
host::VolumeInstanceTree* makeTree(const std::vector<Instance>& all, int method, unsigned threads = 2,
                                   bool prealloc = false, int levels = 8192) {
  auto* t = new host::VolumeInstanceTree(settings(method, 64, threads, prealloc));
  t->maxTranspLevels = levels;
  addInstances(*t, all);
  return t;
}

}  // namespace

TEST(QNDTreeQueries, ListsEqualBruteForce) {
  const std::vector<Instance> all = randomInstances(600, 3);
  for (int method = 0; method <= 3; ++method) {
    for (bool prealloc : {false, true}) {
      std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, method, 2, prealloc));
      for (int r = 0; r < 200; ++r) {
        const Vector o = randomPoint(70), d = unit(randomPoint(1));
        // The two conditions run through the four pairs of limits: r = 0 gives 20 to 60, r = 1
        // gives 0 to 200, r = 2 gives 0 to 60 and r = 3 gives 20 to 200. A start of 20 checks that
        // boxes wholly before tmin are left out.
        const float tmin = r % 3 == 0 ? 20.0f : 0.0f, tmax = r % 2 ? 200.0f : 60.0f;
        const auto want = bruteForce(all, o, d, tmin, tmax);
        int n = -1;
        // The index r & 1 alternates between the two threads the tree was made for. The entries
        // lie in storage the tree owns for that thread, so they are compared before the next query
        // with the same index may overwrite them.
        const VolumeShaderBBoxIntersectEntry* e = tree->collectRayPrimitives(&n, &o, &d, tmin, tmax, r & 1);
        expectSameAsBruteForce(e, n, want);
        e = tree->collectRayPrimitivesLarge(&n, &o, &d, tmin, tmax, r & 1);
        expectSameAsBruteForce(e, n, want);
        EXPECT_EQ(tree->anyRayHit(&o, &d, tmin, tmax, r & 1) != 0, !want.empty()) << r;
        // A bit left set would still be there for the next query of that thread and spoil its
        // result, so the test stops at the first ray that leaves one.
        ASSERT_TRUE(bitmapsClear(*tree));
      }
    }
  }
}

TEST(QNDTreeQueries, MissEmptyAndGraze) {
  const std::vector<Instance> all = line(20);
  std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, 0));
  int n = -1;
  // The boxes span y from 0 to 1 and the ray runs at y = 10. A miss gives a non-null list with a
  // count of 0; a null list is kept for failures and bad thread indices. Starting n at -1 shows
  // that the query writes the zero.
  const Vector o(-5, 10, 0.5f), d(1, 0, 0);
  EXPECT_NE(tree->collectRayPrimitives(&n, &o, &d, 0, 100, 0), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_NE(tree->collectRayPrimitivesLarge(&n, &o, &d, 0, 100, 0), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tree->anyRayHit(&o, &d, 0, 100, 0), 0);

  // With no instances the build still succeeds, so the queries answer as for a miss rather than as
  // for a failure, even though maxReturned is 0.
  host::VolumeInstanceTree empty(settings(0));
  const Vector o2(0.5f, 0.5f, -5), d2(0, 0, 1);
  n = -1;
  EXPECT_NE(empty.collectRayPrimitives(&n, &o2, &d2, 0, 10, 0), nullptr);
  EXPECT_EQ(n, 0);
  n = -1;
  EXPECT_NE(empty.collectRayPrimitivesLarge(&n, &o2, &d2, 0, 10, 0), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(empty.maxReturned, 0);
  EXPECT_EQ(empty.anyRayHit(&o2, &d2, 0, 10, 0), 0);

  // Through the edge x = 0, y = 1 of the unit box only.
  std::vector<Instance> one;
  one.push_back(makeInstance(Vector(0, 0, 0), 1, 1.0f));
  std::unique_ptr<host::VolumeInstanceTree> single(makeTree(one, 0));
  // The ray reaches x = 0 at t = sqrt(2), where y is already 1, the top of the box. Entry and exit
  // fall together, and the list queries drop such a crossing of no length.
  const Vector o3(-1, 0, 0.5f), d3 = unit(Vector(1, 1, 0));
  EXPECT_NE(single->collectRayPrimitives(&n, &o3, &d3, 0, 10, 0), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_NE(single->collectRayPrimitivesLarge(&n, &o3, &d3, 0, 10, 0), nullptr);
  EXPECT_EQ(n, 0);
  // Unlike the list queries, the any-hit query counts the touch, so the two kinds may disagree on
  // a graze.
  EXPECT_NE(single->anyRayHit(&o3, &d3, 0, 10, 0), 0);
  EXPECT_TRUE(bitmapsClear(*single));
}

// 300 crossings, 128 returned: the nearest, sorted, from both queries.
TEST(QNDTreeQueries, MoreCrossingsThanReturnedGivesTheNearest) {
  const std::vector<Instance> all = line(300);
  for (int method = 0; method <= 3; ++method) {
    std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, method, 1, false, -1));
    const Vector o(-1, 0.5f, 0.5f), d(1, 0, 0);
    int n = 0;
    ASSERT_TRUE(tree->ensureBuilt());
    ASSERT_EQ(tree->maxReturned, 128);
    // One place more than the 300 crossings, so the list can't overflow here. The cut to 128 must
    // come from picking the nearest out of the full set, in whatever order the walk found them.
    ASSERT_EQ(tree->listCapacity, 301u);
    for (bool large : {false, true}) {
      const VolumeShaderBBoxIntersectEntry* e =
          large ? tree->collectRayPrimitivesLarge(&n, &o, &d, 0, 1000, 0)
                : tree->collectRayPrimitives(&n, &o, &d, 0, 1000, 0);
      ASSERT_EQ(n, 128) << large;
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(e[i].shader, all[size_t(i)].shader.get()) << i << " large " << large;
        // The last entry returned, i = 127, is entered at 255 and left at 256; boxes 128 to 299
        // lie beyond it.
        EXPECT_FLOAT_EQ(e[i].ray.t, 1.0f + 2.0f * i);
        EXPECT_FLOAT_EQ(e[i].ray.tEnd, 2.0f + 2.0f * i);
      }
      EXPECT_TRUE(bitmapsClear(*tree));
    }
  }
}

// More crossings than the list holds: the single pass keeps what it found first and returns
// the nearest of those, sorted; every query ends with the bitmap clear.
TEST(QNDTreeQueries, FullListAndCoincidentInstances) {
  const std::vector<Instance> many = line(5000);
  std::vector<Instance> same;
  // These boxes share one place, so the ray enters them at the same distance and no shorter
  // segment can separate them. Together they exceed the list's 4096 places.
  for (int i = 0; i < 5000; ++i) same.push_back(makeInstance(Vector(0, 0, 0), 2, 1.0f));
  // The braced list needs one element type. The address of same is a pointer to a non-const
  // vector, hence the cast to match the address of many.
  for (const std::vector<Instance>* all : {&many, const_cast<const std::vector<Instance>*>(&same)}) {
    std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(*all, 0, 1, false, -1));
    ASSERT_TRUE(tree->ensureBuilt());
    ASSERT_EQ(tree->listCapacity, 4096u);
    const Vector o(-1, 0.5f, 0.5f), d(1, 0, 0);
    for (bool large : {false, true}) {
      int n = 0;
      const VolumeShaderBBoxIntersectEntry* e =
          large ? tree->collectRayPrimitivesLarge(&n, &o, &d, 0, 20000, 0)
                : tree->collectRayPrimitives(&n, &o, &d, 0, 20000, 0);
      ASSERT_EQ(n, 128);
      std::set<const VolumeShader*> distinct;
      for (int i = 0; i < n; ++i) {
        distinct.insert(e[i].shader);
        // For coincident boxes the interval query is not held to an order, only to the count and
        // to distinct shaders.
        if (i && (!large || all == &many)) {
          EXPECT_LE(e[i - 1].ray.t, e[i].ray.t);
        }
      }
      // A primitive met again, in a later interval for example, must not be returned twice; a
      // repeat would make the set smaller than 128.
      EXPECT_EQ(distinct.size(), 128u);
      // The single pass may fill its 4096 places with far boxes before it meets the near ones, so
      // only the interval query is held to boxes 0 to 127.
      if (all == &many && large) {
        // The intervals find the nearest.
        for (int i = 0; i < n; ++i) EXPECT_EQ(e[i].shader, (*all)[size_t(i)].shader.get());
      }
      EXPECT_TRUE(bitmapsClear(*tree));
    }
  }
}

TEST(QNDTreeQueries, SegmentsThatMustEnd) {
  // Inputs on which a loop that advances along the ray could stand still. The corner ray reaches
  // (0, 1, 1), a corner of the first unit box, at t = sqrt(3). The touching segment ends at
  // sqrt(2), just as it arrives. Near 3e7 neighbouring floats are 2 apart, so the offsets of 1 and
  // 0.5 round away and the origin lands on the instances' corner.
  struct Case {
    Vector at;  // where the instances are
    Vector o, d;
    float tmin, tmax;
  } cases[] = {
      {Vector(0, 0, 0), Vector(-1, 0.5f, 0.5f), Vector(1, 0, 0), 3, 3},      // zero length
      {Vector(0, 0, 0), Vector(-1, 0.5f, 0.5f), Vector(1, 0, 0), 5, 3},      // reversed
      {Vector(0, 0, 0), Vector(-1, 0, 0), unit(Vector(1, 1, 1)), 0, 10},     // through a corner point
      {Vector(0, 0, 0), Vector(-1, -1, 0.5f), unit(Vector(1, 1, 0)), 0, 1.41421356f},  // touches
      {Vector(3e7f, 3e7f, 3e7f), Vector(3e7f - 1, 3e7f + 0.5f, 3e7f + 0.5f), Vector(1, 0, 0), 0, 1e6f},
  };
  for (const Case& c : cases) {
    std::vector<Instance> all;
    // The 2000 coincident boxes crowd one distance, far above the 128 returned, so the interval
    // query also has to cope with a crowd it can't divide while the segment itself is degenerate.
    for (int i = 0; i < 2000; ++i) all.push_back(makeInstance(c.at, 2, 1.0f));
    for (int i = 0; i < 20; ++i) all.push_back(makeInstance(Vector(c.at.x + 2.0f * i, c.at.y, c.at.z), 1, 1.0f));
    std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, 0, 1, false, -1));
    int n = -1;
    // Which boxes count as crossed is left open for these segments. The test asks only that the
    // calls come back, that the count stays in range and that the bitmap is clear, so the any-hit
    // answer below is ignored too.
    EXPECT_NE(tree->collectRayPrimitivesLarge(&n, &c.o, &c.d, c.tmin, c.tmax, 0), nullptr);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, tree->maxReturned);
    EXPECT_NE(tree->collectRayPrimitives(&n, &c.o, &c.d, c.tmin, c.tmax, 0), nullptr);
    tree->anyRayHit(&c.o, &c.d, c.tmin, c.tmax, 0);
    EXPECT_TRUE(bitmapsClear(*tree));
  }
}

TEST(QNDTreeQueries, NoAllocationAfterFirstQuery) {
  const std::vector<Instance> all = randomInstances(400, 5);
  std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, 0, 2));
  const Vector o(-60, 0, 0), d(1, 0, 0);
  int n = 0;
  // One call of each kind on thread 1 builds the tree and sets up that thread's storage. The loop
  // must stay on index 1, since another thread's first query may allocate.
  ASSERT_NE(tree->collectRayPrimitives(&n, &o, &d, 0, 200, 1), nullptr);
  ASSERT_NE(tree->collectRayPrimitivesLarge(&n, &o, &d, 0, 200, 1), nullptr);
  tree->anyRayHit(&o, &d, 0, 200, 1);
  // Both counters are needed: a block taken and given back within a query leaves the live count
  // unchanged but still adds a request.
  const int64_t live = lumostub::liveBlocks(), requests = lumostub::allocationRequests();
  for (int r = 0; r < 50; ++r) {
    const Vector ro = randomPoint(70), rd = unit(randomPoint(1));
    tree->collectRayPrimitives(&n, &ro, &rd, 0, 200, 1);
    tree->collectRayPrimitivesLarge(&n, &ro, &rd, 0, 200, 1);
    tree->anyRayHit(&ro, &rd, 0, 200, 1);
  }
  EXPECT_EQ(lumostub::liveBlocks(), live);
  EXPECT_EQ(lumostub::allocationRequests(), requests);
}

TEST(QNDTreeQueries, ThreadIndices) {
  const std::vector<Instance> all = line(30);
  std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, 0, 2));
  const Vector o(-1, 0.5f, 0.5f), d(1, 0, 0);
  int n = -1;
  // A negative index falls back to slot 0, which the address of the returned list proves.
  const VolumeShaderBBoxIntersectEntry* e = tree->collectRayPrimitives(&n, &o, &d, 0, 100, -3);
  EXPECT_EQ(e, tree->lists.items[0].items);
  EXPECT_EQ(n, 30);
  // Valid indices are 0 and 1, so 2 is the first one out of range. It gives a null list with a
  // count of 0, and the any-hit query answers no hit.
  EXPECT_EQ(tree->collectRayPrimitives(&n, &o, &d, 0, 100, 2), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tree->collectRayPrimitivesLarge(&n, &o, &d, 0, 100, 7), nullptr);
  EXPECT_EQ(tree->anyRayHit(&o, &d, 0, 100, 2), 0);
  EXPECT_NE(tree->anyRayHit(&o, &d, 0, 100, -1), 0);
  // A bad index is an error of that call alone; the tree stays usable for the other threads.
  EXPECT_FALSE(tree->failed.load());
}

// A refused allocation of a thread's query storage fails the tree without freeing it.
TEST(QNDTreeQueries, StorageFailureFailsTheTree) {
  const std::vector<Instance> all = line(30);
  for (int nth = 1; nth <= 3; ++nth) {
    std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, 0, 2));
    const Vector o(-1, 0.5f, 0.5f), d(1, 0, 0);
    int n = -1;
    // Thread 0 builds the tree and gets its own storage before the failure is armed, so the
    // requests counted below belong to thread 1's first query.
    ASSERT_NE(tree->collectRayPrimitives(&n, &o, &d, 0, 100, 0), nullptr);
    const int64_t before = lumostub::allocationRequests();
    lumostub::failNthAllocation(nth);
    const VolumeShaderBBoxIntersectEntry* e = tree->collectRayPrimitives(&n, &o, &d, 0, 100, 1);
    const int64_t used = lumostub::allocationRequests() - before;
    lumostub::resetAllocationHooks();
    // If the query needed fewer than nth allocations, the refusal was not reached and the query
    // must have succeeded. Otherwise the refused one has to show up as a null list.
    if (used < nth) {  // fewer allocations than the refused one
      EXPECT_NE(e, nullptr);
      continue;
    }
    EXPECT_EQ(e, nullptr) << nth;
    EXPECT_TRUE(tree->failed.load());
    EXPECT_TRUE(tree->built.load());  // still there for the threads that walk it
    // Thread 0 has complete storage, yet it is refused as well: the failure belongs to the whole
    // tree, not to the thread that ran out.
    EXPECT_EQ(tree->collectRayPrimitives(&n, &o, &d, 0, 100, 0), nullptr);
    EXPECT_EQ(tree->anyRayHit(&o, &d, 0, 100, 0), 0);
    QNDTreeAtmosphericContext context(tree.get());
    EXPECT_TRUE(context.failed());
    // The failed flag stays until the host resets the tree.
    tree->reset();
    EXPECT_FALSE(tree->failed.load());
  }
}

namespace {

// Answers with flags set by the test and counts the questions, so a test can tell that the walk
// asked and how often.
class FlaggedShadeable : public LumoUtils::Shadeable {
 public:
  int flags = 0;
  int asked = 0;
  void shade(LumoUtils::LumoContext&) override {}
  int getShadeableFlags() override {
    ++asked;
    return flags;
  }
};

// The link from a primitive to its shadeable: the walk goes from the primitive's owner to
// getShadeable() and on to the flags. It only borrows the pointer, so the shadeable must outlive
// it.
class ShadeableOwner : public LumoUtils::Resource {
 public:
  LumoUtils::Shadeable* shadeable = nullptr;
  LumoUtils::Shadeable* getShadeable() override { return shadeable; }
};

using Rec = host::RecordingTreeListener;

int countKind(const std::vector<Rec::Call>& calls, Rec::Kind k) {
  return int(std::count_if(calls.begin(), calls.end(), [&](const Rec::Call& c) { return c.kind == k; }));
}

}  // namespace

TEST(QNDTreeQueries, ListenerCalls) {
  // Two instances in two leaves of one primitive each.
  const std::vector<Instance> two = line(2);
  std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(two, 3));
  Rec listener;
  tree->listener = &listener;
  const Vector o(-1, 0.5f, 0.5f), d(1, 0, 0);
  int n = 0;
  tree->collectRayPrimitives(&n, &o, &d, 0, 100, 1);
  EXPECT_EQ(n, 2);
  std::vector<Rec::Call> calls = listener.calls();
  ASSERT_EQ(calls.size(), 4u);  // announce, withdraw per primitive; the walk ends with 0
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[size_t(i)].kind, i % 2 ? Rec::kWithdraw : Rec::kAnnounce);
    EXPECT_EQ(calls[size_t(i)].threadIndex, 1);
    // Instances added through the host carry the key -1, so both primitives share one key. The
    // skip test below depends on that.
    EXPECT_EQ(calls[size_t(i)].key, -1);
  }

  // The first hit: the walk goes on to the stacked leaf, whose box no longer passes, but a leaf
  // of one primitive is taken as it is; it then enters the hit record.
  Rec second;
  tree->listener = &second;
  EXPECT_NE(tree->anyRayHit(&o, &d, 0, 100, 0), 0);
  calls = second.calls();
  EXPECT_EQ(countKind(calls, Rec::kAnnounce), 2);
  ASSERT_EQ(countKind(calls, Rec::kEnter), 1);
  EXPECT_EQ(calls.back().kind, Rec::kEnter);
  // The cast holds because the host's add wraps an instance in a VolumeShaderWrappingBox. The
  // second leaf is visited too, but the record entered is still that of the nearer box.
  EXPECT_EQ(static_cast<VolumeShaderWrappingBox*>(calls.back().record->primitive)->shader,
            two[0].shader.get());

  // An object answering bit 0 of slot 8 ends the walk at the hit.
  FlaggedShadeable shadeable;
  shadeable.flags = 1;
  ShadeableOwner owner;
  owner.shadeable = &shadeable;
  // The tree's primitives now point at a local object. Locals are destroyed in reverse order, so
  // owner goes before tree, and the old owner has to be put back before the test ends.
  for (int i = 0; i < tree->gatheredCount; ++i) tree->primitives[i].primitive->owner = &owner;
  Rec third;
  tree->listener = &third;
  EXPECT_NE(tree->anyRayHit(&o, &d, 0, 100, 0), 0);
  // One announcement instead of the two above: the second leaf was not visited.
  EXPECT_EQ(countKind(third.calls(), Rec::kAnnounce), 1);
  EXPECT_EQ(shadeable.asked, 1);
  for (int i = 0; i < tree->gatheredCount; ++i) tree->primitives[i].primitive->owner = &tree->ownerResource;

  // Slot 12 skips a key; slot 26 answering no sets flag 2 once, and no more announcements.
  Rec skipping;
  // Skipping the one shared key silences both primitives, so two questions are asked and no
  // announcement follows.
  skipping.skipped.insert(-1);
  tree->listener = &skipping;
  tree->collectRayPrimitives(&n, &o, &d, 0, 100, 0);
  EXPECT_EQ(countKind(skipping.calls(), Rec::kAnnounce), 0);
  EXPECT_EQ(skipping.skipQueries, 2);
  Rec stopping;
  stopping.keep = false;
  tree->listener = &stopping;
  tree->collectRayPrimitives(&n, &o, &d, 0, 100, 0);
  tree->collectRayPrimitives(&n, &o, &d, 0, 100, 0);
  // The first query announces both primitives, asks about both and flags them. Without the flag
  // the second query would bring the announcements and questions to four. The count of 2 below
  // shows that flagged primitives are still found.
  EXPECT_EQ(countKind(stopping.calls(), Rec::kAnnounce), 2);
  EXPECT_EQ(stopping.keepQueries, 2);
  for (int i = 0; i < tree->gatheredCount; ++i) EXPECT_EQ(tree->primitives[i].flags, 2u);
  EXPECT_EQ(n, 2);
  // The listeners are destroyed before the tree, so the pointer is cleared while they still exist.
  tree->listener = nullptr;
}

// The full list ends each interval walk with a hit: the next interval leaves the record the
// previous one entered.
TEST(QNDTreeQueries, IntervalsLeaveTheEnteredRecord) {
  std::vector<Instance> same;
  for (int i = 0; i < 5000; ++i) same.push_back(makeInstance(Vector(0, 0, 0), 2, 1.0f));
  std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(same, 0, 1, false, -1));
  Rec listener;
  tree->listener = &listener;
  const Vector o(-1, 0.5f, 0.5f), d(1, 0, 0);
  int n = 0;
  tree->collectRayPrimitivesLarge(&n, &o, &d, 0, 100, 0);
  EXPECT_EQ(n, 128);
  const std::vector<Rec::Call> calls = listener.calls();
  const int enters = countKind(calls, Rec::kEnter), leaves = countKind(calls, Rec::kLeave);
  EXPECT_GE(enters, 1);
  // The record of the last interval stays entered when the query returns, so there is one leave
  // fewer than enters. With three hits the calls of these two kinds run enter, leave, enter,
  // leave, enter.
  EXPECT_EQ(leaves, enters - 1);
  QNDPrimitiveRecord* entered = nullptr;
  // Replays the calls with at most one record entered: a leave must name the record entered last,
  // and an enter is valid only after the previous record was left.
  for (const Rec::Call& c : calls) {
    if (c.kind == Rec::kLeave) {
      EXPECT_EQ(c.record, entered);
      entered = nullptr;
    }
    if (c.kind == Rec::kEnter) {
      EXPECT_EQ(entered, nullptr);
      entered = c.record;
    }
  }
  tree->listener = nullptr;
}

// The steps start at a sixteenth of the clipped segment and grow by 2.01 while the list has
// room: 1 + 2.01 + 2.01^2 + 2.01^3 = 15.2 < 16 < 31.5 = 1 + ... + 2.01^4, so five intervals.
TEST(QNDTreeQueries, IntervalCountsOfTheLastIntervalQuery) {
  const std::vector<Instance> all = line(20);
  std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, 0));
  const Vector o(-1, 0.5f, 0.5f), d(1, 0, 0), away(-1, 10, 0.5f);
  int n = 0;
  ASSERT_NE(tree->collectRayPrimitivesLarge(&n, &o, &d, 0, 100, 0), nullptr);
  EXPECT_EQ(n, 20);
  // The first step is a fixed fraction of the clipped segment, so the count follows from the
  // growth alone and not from the length of the row. Twenty boxes don't fill the list, so no
  // interval is repeated.
  EXPECT_EQ(QNDTree::lastIntervalCounts().intervals, 5);
  EXPECT_EQ(QNDTree::lastIntervalCounts().retried, 0);
  ASSERT_NE(tree->collectRayPrimitivesLarge(&n, &away, &d, 0, 100, 0), nullptr);
  // This ray passes above the boxes. The zero shows that the counts are set afresh by each
  // interval query and not left at 5.
  EXPECT_EQ(QNDTree::lastIntervalCounts().intervals, 0);

  // Coincident instances fill the list in every interval: the first one is undone at least once.
  std::vector<Instance> same;
  for (int i = 0; i < 5000; ++i) same.push_back(makeInstance(Vector(0, 0, 0), 2, 1.0f));
  std::unique_ptr<host::VolumeInstanceTree> pile(makeTree(same, 0, 1, false, -1));
  ASSERT_NE(pile->collectRayPrimitivesLarge(&n, &o, &d, 0, 100, 0), nullptr);
  EXPECT_EQ(n, 128);
  // Taken right after the query, because the counts describe the latest interval query only.
  const QNDIntervalCounts counts = QNDTree::lastIntervalCounts();
  EXPECT_GE(counts.retried, 1);
  EXPECT_GT(counts.intervals, counts.retried);
}

TEST(QNDTreeQueries, AtmosphericContextReadsTheTree) {
  const std::vector<Instance> all = line(12);
  std::unique_ptr<host::VolumeInstanceTree> tree(makeTree(all, 0, 2));
  QNDTreeAtmosphericContext context(tree.get());
  EXPECT_TRUE(context.enabled());
  EXPECT_FALSE(context.preallocate());
  EXPECT_FALSE(context.failed());
  const Vector o(-1, 0.5f, 0.5f), d(1, 0, 0);
  int n = 0;
  EXPECT_NE(context.collectRayPrimitives(&n, &o, &d, 0, 100, 1), nullptr);
  EXPECT_EQ(n, 12);
  EXPECT_NE(context.collectRayPrimitivesLarge(&n, &o, &d, 0, 100, 1), nullptr);
  EXPECT_EQ(n, 12);
  // The context keeps no copy of the settings: the changes made to the tree from here on show
  // through at once. They come after the queries, because a failed tree would answer those with
  // null.
  tree->preallocate = 1;
  EXPECT_TRUE(context.preallocate());
  tree->failed = 1;
  EXPECT_TRUE(context.failed());
  tree->enabled = 0;
  EXPECT_FALSE(context.enabled());
  // Without a tree the context reports itself disabled and its query returns null instead of
  // reading through the pointer.
  QNDTreeAtmosphericContext none(nullptr);
  EXPECT_FALSE(none.enabled());
  EXPECT_EQ(none.collectRayPrimitives(&n, &o, &d, 0, 100, 1), nullptr);
}
