// Many render threads sampling one map at once, each through its own sampler on the stack.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <max/imtl.h>
#include <max/mesh.h>

#include "Watchdog.h"
#include "max/TextureSampler.h"

namespace {

// Starts eight threads together and has each evaluate two shared probe maps 2000 times through
// samplers of its own. The mesh and the transform are filled in before the threads start and only
// used as inputs afterwards. Mismatches go into an atomic counter that is checked after the join,
// and the maps' own counters must account for every lookup.
TEST(TextureSamplerMT, ThreadsWithTheirOwnSamplersShareOneMap) {
  soltest::withWatchdog([] {
    Mesh mesh;
    mesh.setNumMaps(2);
    mesh.setMapSupport(1);
    mesh.setNumMapVerts(1, 3);
    // Unit vectors as map vertices make interpolation return the weights: (3, 7, 1) gives 3 x (1,
    // 0, 0) + 7 x (0, 1, 0) + 1 x (0, 0, 1).
    mesh.mapVerts(1)[0] = Point3(1, 0, 0);
    mesh.mapVerts(1)[1] = Point3(0, 1, 0);
    mesh.mapVerts(1)[2] = Point3(0, 0, 1);
    mesh.setNumMapFaces(1, 1);
    mesh.mapFaces(1)[0].setTVerts(0, 1, 2);
    maxstub::ProbeMap uvwMap(maxstub::ProbeMap::kUVW, 1);
    maxstub::ProbeMap pointMap(maxstub::ProbeMap::kPoint);
    Matrix3 toWorld;
    toWorld.SetTrans(Point3(0.5f, 0.25f, 0.125f));

    constexpr int kThreads = 8, kLookups = 2000;
    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        // Each thread reports in and then waits for the rest, so the lookups overlap instead of
        // running one thread after another.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int k = 0; k < kLookups; ++k) {
          TextureSampler s;
          const float u = float(i), v = float(k);
          s.uvw = Point3(u, v, 1.0f);
          s.point = Point3(u, v, 2.0f);
          s.hasMapToWorld = 1;
          s.mapToWorld = toWorld;
          s.mesh = &mesh;
          // Alternates between interpolating on face 0 and having no face; with this mesh both
          // must give uvw unchanged.
          s.faceIndex = k % 2 ? 0 : -1;
          const AColor a = uvwMap.EvalColor(s);
          const AColor p = pointMap.EvalColor(s);
          if (a.r != u || a.g != v || a.b != 1.0f) ++wrong;
          // Exact comparison works because the offsets are binary fractions and the coordinates
          // are small whole numbers, so no sum is rounded.
          if (p.r != u + 0.5f || p.g != v + 0.25f || p.b != 2.125f) ++wrong;
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(uvwMap.evaluations.load(), kThreads * kLookups);
    EXPECT_EQ(pointMap.evaluations.load(), kThreads * kLookups);
  });
}

}  // namespace
